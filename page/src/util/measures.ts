// Work reported as user-timing measures, for profiling and the page benchmark (which
// hears them through a PerformanceObserver).

/**
 * Reports `name` from `start` to `end` with `detail`. Only the latest measure of a name
 * stays in the timeline: a measure per save or redraw would otherwise pile up for as
 * long as the window is open.
 */
export function reportMeasure(name: string, start: number, end: number, detail: unknown): void {
  try {
    performance.clearMeasures(name);
    performance.measure(name, { start, end, detail });
  } catch {
    // An engine without user timing: nothing to report.
  }
}
