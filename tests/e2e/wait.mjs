// Waits for a condition of the running application with a bounded timeout, so that a
// page that never reaches the expected state fails the test instead of hanging it.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls `probe` until it answers a truthy value and resolves with that value. Throws once
// `timeout` ms have passed; the error names `what` and the last value or failure seen.
export async function waitFor(probe, { timeout = 10_000, interval = 50, what = "the condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${what}; last seen: ${seen}`);
    }
    await sleep(interval);
  }
}
