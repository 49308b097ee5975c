// Types for the picture builders when unit tests borrow them.
export function png(w: number, h: number, rgb?: [number, number, number]): Uint8Array;
export function pngOfSize(w: number, h: number, size: number): Uint8Array;
