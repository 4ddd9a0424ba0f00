// The renderer's raw answer: width and height as little-endian u32, then
// width × height RGBA pixels, rows top to bottom without padding.

export interface RawImage {
  width: number;
  height: number;
  pixels: Uint8ClampedArray<ArrayBuffer>;
}

/** Reads a raw answer; the bridge hands it over as an ArrayBuffer (a typed view of one is taken too). */
export function decodeRaw(data: ArrayBuffer | ArrayBufferView): RawImage {
  const buffer = (ArrayBuffer.isView(data) ? data.buffer : data) as ArrayBuffer;
  const offset = ArrayBuffer.isView(data) ? data.byteOffset : 0;
  const length = ArrayBuffer.isView(data) ? data.byteLength : data.byteLength;
  if (length < 8) throw new Error('render answer too short');
  const view = new DataView(buffer, offset, length);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const need = width * height * 4;
  if (width === 0 || height === 0 || length - 8 < need) {
    throw new Error(`render answer of ${length} bytes does not hold ${width}×${height} pixels`);
  }
  return { width, height, pixels: new Uint8ClampedArray(buffer, offset + 8, need) };
}
