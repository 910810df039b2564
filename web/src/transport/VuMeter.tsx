import { memo, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useLive, type LivePlayback } from "../lib/livePlayback";
import { useElementWidth } from "../lib/useElementWidth";
import {
  MARKER_MAX_PERCENT,
  advanceVu,
  barGradient,
  buildTicks,
  dbToPercent,
  frameStep,
  labelStepFor,
  nextChannelCount,
  showsDynamicPeak,
  showsStaticPeak,
  silentValues,
  vuTargets,
  type VuValues,
} from "./vuRules";

export interface VuMeterProps {
  live: LivePlayback; // the levels of the last status, read on every frame
  isPlaying: boolean;
  rangeDb?: number;
  peakMode?: string;
  yellowCrossoverDb?: number;
  redCrossoverDb?: number;
  trackId?: string;
  trackChannels?: number | null;
}

const INITIAL_METER_WIDTH = 650;

interface RowProps {
  label: string;
  height: number;
  bar: number;
  dynPeak: number;
  staticPeak: number;
  floorDb: number;
  gradient: string;
  peakMode: string;
}

function ChannelRow({ label, height, bar, dynPeak, staticPeak, floorDb, gradient, peakMode }: RowProps) {
  const barPct = dbToPercent(bar, floorDb);
  const dynPct = dbToPercent(dynPeak, floorDb);
  const staticPct = dbToPercent(staticPeak, floorDb);
  return (
    <div className="vu-channel-row" style={{ height }}>
      <span className="vu-channel-label">{label}</span>
      <div className="vu-bar-track" style={{ height: height - 3 }}>
        {/* A fixed full-width gradient revealed by clipping, so each colour keeps its place. */}
        <div
          className="vu-bar-fill"
          style={{ background: gradient, clipPath: `inset(0 ${Math.max(0, 100 - barPct)}% 0 0)` }}
        />
        {showsDynamicPeak(peakMode) && dynPct > 0 && (
          <div
            className="vu-dynamic-peak"
            style={{ left: `${Math.min(MARKER_MAX_PERCENT, dynPct)}%` }}
            title={`Dynamic Peak: ${dynPeak.toFixed(1)} dB`}
          />
        )}
        {showsStaticPeak(peakMode) && staticPct > 0 && (
          <div
            className="vu-static-peak"
            style={{ left: `${Math.min(MARKER_MAX_PERCENT, staticPct)}%` }}
            title={`Max Static Peak: ${staticPeak.toFixed(1)} dB (Click to reset)`}
          />
        )}
      </div>
    </div>
  );
}

export const VuMeter = memo(function VuMeter({
  live,
  isPlaying,
  rangeDb = 120,
  peakMode = "both",
  yellowCrossoverDb = -12,
  redCrossoverDb = -3,
  trackId,
  trackChannels,
}: VuMeterProps) {
  const floorDb = -Math.abs(rangeDb);
  const [channelCount, setChannelCount] = useState(() => trackChannels || 2);
  const containerRef = useRef<HTMLDivElement>(null);
  const meterWidth = useElementWidth(containerRef, INITIAL_METER_WIDTH);
  // The ballistics run on mutable values; the rendered copy is refreshed once per frame.
  const values = useRef<VuValues>(silentValues(floorDb));
  const lastFrameAt = useRef(performance.now());
  const [shown, setShown] = useState<VuValues>(values.current);
  const mono = channelCount === 1;
  const levelChannels = useLive(live, (r) => r.levels?.channels);

  useEffect(() => {
    setChannelCount((current) => nextChannelCount(current, trackChannels, levelChannels));
  }, [trackChannels, levelChannels]);

  // A new book or a new range starts the static peaks afresh.
  useEffect(() => {
    values.current = { ...values.current, staticPeakL: floorDb, staticPeakR: floorDb };
    setShown(values.current);
  }, [trackId, floorDb]);

  // Each frame reads the levels of the latest status, so a new answer needs no new loop.
  useEffect(() => {
    let frame = 0;
    let running = true;
    const tick = (now: number) => {
      const step = frameStep(now, lastFrameAt.current);
      lastFrameAt.current = now;
      const targets = vuTargets(live.levels, isPlaying, floorDb, mono);
      values.current = advanceVu(values.current, targets, step, floorDb, isPlaying);
      // Rendered inside the frame callback, so this frame's paint already shows the new level.
      flushSync(() => setShown(values.current));
      // That render may have committed new props and restarted the loop already; this one
      // then ends here instead of running beside its successor.
      if (running) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      running = false;
      cancelAnimationFrame(frame);
    };
  }, [isPlaying, live, floorDb, mono]);

  const labelStep = labelStepFor(rangeDb, meterWidth);
  const gradient = barGradient(yellowCrossoverDb, redCrossoverDb, floorDb);

  // Built only when the floor or the label step changes; the same element is handed back on
  // every frame, so the scale's subtree is skipped.
  const scale = useMemo(
    () => (
      <div className="vu-ticks-scale" aria-hidden="true">
        <span className="vu-scale-unit drawn-text" data-text="dB" />
        <div className="vu-ticks-track">
          {buildTicks(floorDb, labelStep).map((tick) => {
            const kind = tick.major ? "major" : "minor";
            return (
              <div key={tick.db} className={`vu-tick-item ${kind}`} style={{ left: `${tick.percent}%` }}>
                <div className={`vu-tick-line ${kind}`} />
                {tick.label !== null && <span className="vu-tick-text drawn-text" data-text={tick.label} />}
              </div>
            );
          })}
        </div>
      </div>
    ),
    [floorDb, labelStep],
  );

  const resetStaticPeaks = () => {
    values.current = { ...values.current, staticPeakL: floorDb, staticPeakR: floorDb };
    setShown(values.current);
  };

  const row = { floorDb, gradient, peakMode };
  return (
    // A click anywhere on the meter resets the static peaks; the bars are the button that does
    // it for the keyboard (its click reaches the meter). The scale is not read out.
    <div
      className="vu-meter-container"
      ref={containerRef}
      role="group"
      aria-label="VU meter"
      title="VU Meter (dB) - Click to reset static peak"
      onClick={resetStaticPeaks}
    >
      <button type="button" className="vu-meter-bars" aria-label="Reset the static peaks">
        {mono ? (
          <ChannelRow label="M" height={40} bar={shown.barL} dynPeak={shown.dynPeakL} staticPeak={shown.staticPeakL} {...row} />
        ) : (
          <>
            <ChannelRow label="L" height={20} bar={shown.barL} dynPeak={shown.dynPeakL} staticPeak={shown.staticPeakL} {...row} />
            <ChannelRow label="R" height={20} bar={shown.barR} dynPeak={shown.dynPeakR} staticPeak={shown.staticPeakR} {...row} />
          </>
        )}
      </button>
      {scale}
    </div>
  );
});
