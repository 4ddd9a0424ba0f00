// The renderer's raw answer: width and height as little-endian u32, then
// width × height RGBA pixels, rows top to bottom without padding.

export interface RawImage {
  width: number;
  height: number;
  pixels: Uint8ClampedArray<ArrayBuffer>;
}

export function decodeRaw(data: ArrayBuffer): RawImage {
  if (data.byteLength < 8) throw new Error('render answer too short');
  const view = new DataView(data);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const need = width * height * 4;
  if (width === 0 || height === 0 || data.byteLength - 8 < need) {
    throw new Error(`render answer of ${data.byteLength} bytes does not hold ${width}×${height} pixels`);
  }
  return { width, height, pixels: new Uint8ClampedArray(data, 8, need) };
}
