// How long a frame takes until the GPU has finished it. The page's own task ends
// long before that when the browser composites on the GPU, and a software GPU can
// then be ten times slower than the task suggests; a fence placed after the frame
// shows its true cost either way.

// A frame not finished by then counts as this slow: the draw is scaled down, not waited for.
export const GIVE_UP_MS = 2_000;

type FenceContext = Pick<
  WebGL2RenderingContext,
  'fenceSync' | 'flush' | 'getSyncParameter' | 'deleteSync' | 'isContextLost' | 'SYNC_GPU_COMMANDS_COMPLETE' | 'SYNC_STATUS' | 'SIGNALED'
>;

// Calls `done` once with the time from `started` until the frame drawn in the
// current task is finished. The fence goes in at the next task, after the frame's
// commands; its status is polled, since waiting on it would block the page.
export function timeFrame(gl: FenceContext, started: number, done: (elapsedMs: number) => void): void {
  setTimeout(() => {
    const fence = gl.isContextLost() ? null : gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) {
      done(performance.now() - started);
      return;
    }
    gl.flush();
    const poll = () => {
      const elapsed = performance.now() - started;
      if (gl.isContextLost() || gl.getSyncParameter(fence, gl.SYNC_STATUS) === gl.SIGNALED || elapsed >= GIVE_UP_MS) {
        gl.deleteSync(fence);
        done(elapsed);
        return;
      }
      setTimeout(poll, 1);
    };
    poll();
  }, 0);
}

// Times one frame at a time. A frame drawn while another is being timed is not
// timed itself, but when it left work for later frames a next frame still follows.
export class FramePacer {
  private busy = false;
  private workLeft = false;

  constructor(
    private readonly time: (done: (elapsedMs: number) => void) => void,
    private readonly redraw: () => void,
  ) {}

  // After a frame is drawn; `verdict` takes its time and says whether a finer frame should follow.
  drawn(workLeft: boolean, verdict: (elapsedMs: number) => boolean): void {
    if (this.busy) {
      this.workLeft ||= workLeft;
      return;
    }
    this.busy = true;
    this.workLeft = workLeft;
    this.time((elapsed) => {
      this.busy = false;
      if (verdict(elapsed) || this.workLeft) this.redraw();
    });
  }
}
