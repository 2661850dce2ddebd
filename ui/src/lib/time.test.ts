import { nowIso } from "./time";

describe("nowIso", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  test.each([
    [Date.UTC(2025, 1, 3, 9, 5, 0, 7), "2025-02-03T09:05:00.007Z"],
    [Date.UTC(1999, 11, 31, 23, 59, 59, 999), "1999-12-31T23:59:59.999Z"],
    [Date.UTC(2030, 0, 1), "2030-01-01T00:00:00.000Z"],
  ])("writes %d as %s, milliseconds always present", (time, text) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(time);
    expect(nowIso()).toBe(text);
    expect(nowIso()).toHaveLength(24);
  });
});
