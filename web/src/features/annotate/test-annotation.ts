// An annotation as the engine lists it, for the tests: a note on the first
// page unless the test says otherwise.

import type { AnnotationInfo } from './logic';

export function annotationInfo(over: Partial<AnnotationInfo>): AnnotationInfo {
  return {
    id: '12 0',
    page: 0,
    kind: 'note',
    subtype: 'Text',
    rect: { x: 10, y: 10, w: 24, h: 24 },
    color: '#ffd400',
    fill: null,
    opacity: 1,
    width: 0,
    quads: [],
    ink: [],
    line: null,
    contents: '',
    author: null,
    modified: null,
    fontSize: 12,
    stamp: null,
    image: false,
    editable: true,
    hidden: false,
    ...over,
  };
}
