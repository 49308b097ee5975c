// Reading a WebGL picture back without making the window wait for it. The
// GPU (or the software rasteriser beside the page) runs behind the page's
// commands: copying its canvas at once waits for every draw and shader
// compile still queued. Here the pixels are copied into a buffer on the GPU's
// side and a fence marks the point; the page asks on later display frames
// whether the fence has passed, which never waits, and only then reads them.

/** A point in the GPU's command stream that the page can ask about without waiting. */
export class GpuFence {
  private sync: WebGLSync | null;

  constructor(private readonly gl: WebGL2RenderingContext) {
    this.sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without a flush the commands before the fence may never start.
    gl.flush();
  }

  /** True once the GPU has done everything queued before the fence; never waits. */
  passed(): boolean {
    if (!this.sync) return true;
    if (this.gl.getSyncParameter(this.sync, this.gl.SYNC_STATUS) !== this.gl.SIGNALED) return false;
    this.dispose();
    return true;
  }

  dispose(): void {
    if (this.sync) this.gl.deleteSync(this.sync);
    this.sync = null;
  }
}

/** The bottom-left `width` × `height` pixels of the drawing buffer, on their way back to the page. */
export class PendingPixels {
  private buffer: WebGLBuffer | null;
  private readonly fence: GpuFence;

  constructor(
    private readonly gl: WebGL2RenderingContext,
    readonly width: number,
    readonly height: number,
  ) {
    this.buffer = gl.createBuffer();
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.buffer);
    gl.bufferData(gl.PIXEL_PACK_BUFFER, width * height * 4, gl.STREAM_READ);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, 0);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    this.fence = new GpuFence(gl);
  }

  /** True once the pixels can be read without waiting. */
  passed(): boolean {
    return this.fence.passed();
  }

  /**
   * The pixels top row first, as a 2-D canvas holds them. Before they have
   * arrived this waits for them.
   */
  read(into: ImageData): void {
    const { gl, width, height } = this;
    const rows = new Uint8Array(width * height * 4);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.buffer);
    gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, rows);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    this.dispose();
    // GL's rows run bottom to top.
    const stride = width * 4;
    for (let y = 0; y < height; y++) {
      into.data.set(rows.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    }
  }

  dispose(): void {
    this.fence.dispose();
    if (this.buffer) this.gl.deleteBuffer(this.buffer);
    this.buffer = null;
  }
}

/** The WebGL 2 context where fences exist; null elsewhere (the picture is then copied at once). */
export function fencedContext(gl: WebGLRenderingContext | WebGL2RenderingContext): WebGL2RenderingContext | null {
  return typeof WebGL2RenderingContext !== "undefined" && gl instanceof WebGL2RenderingContext ? gl : null;
}
