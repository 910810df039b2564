import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { listenUntilStopped } from "../lib/events";
import { api } from "../lib/api";
import { errorText } from "../lib/errorText";
import { applyTheme } from "../theme";
import { renderGuideMarkdown } from "./markdown";

// The guide's own element rules; the palette variables come from the shared style sheet.
const GUIDE_RULES = `
.guide-window h1 { font-size: 22px; font-weight: 700; margin: 24px 0 10px; color: var(--ctp-blue); }
.guide-window h2 { font-size: 18px; font-weight: 700; margin: 20px 0 8px; color: var(--ctp-text); border-bottom: 1px solid var(--ctp-surface1); padding-bottom: 4px; }
.guide-window h3 { font-size: 15px; font-weight: 600; margin: 16px 0 6px; color: var(--ctp-subtext1); }
.guide-window p { font-size: 14px; line-height: 1.7; margin: 8px 0; color: var(--ctp-text); }
.guide-window ul, .guide-window ol { margin: 8px 0 8px 24px; padding: 0; }
.guide-window table { border-collapse: collapse; margin: 10px 0; font-size: 14px; -webkit-user-select: text; user-select: text; }
.guide-window th, .guide-window td { border: 1px solid var(--ctp-surface1); padding: 6px 10px; text-align: left; vertical-align: top; }
.guide-window th { background: var(--ctp-surface0); font-weight: 700; }
.guide-window li { font-size: 14px; line-height: 1.7; margin: 4px 0; color: var(--ctp-text); }
.guide-window strong { font-weight: 700; }
.guide-window em { font-style: italic; }
.guide-window code { font-family: ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace; font-size: 13px; background: var(--ctp-surface0); padding: 1px 5px; border-radius: 4px; }
.guide-window .guide-figure { margin: 14px 0; }
.guide-window .guide-image { display: block; max-width: 100%; height: auto; border: 1px solid var(--ctp-surface1); border-radius: 6px; box-shadow: 0 2px 8px var(--shadow-color); }
.guide-window .guide-inline-image { display: inline-block; max-height: 1.6em; max-width: 100%; vertical-align: middle; }
.guide-window .guide-missing { color: var(--ctp-red); font-style: italic; }
.guide-window hr { border: none; border-top: 1px solid var(--ctp-surface1); margin: 20px 0; }
`;

function closeGuide(): void {
  api.closeUsersGuide().catch(() => {
    // The window stays open; there is nothing to tell the reader.
  });
}

export function GuideWindow() {
  const [guideHtml, setGuideHtml] = useState("");
  const [loadError, setLoadError] = useState<string | null>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const scrollerRef = useRef<HTMLDivElement>(null);

  // The scrolling element holds the focus from the start: Page Down, End, the arrows and Space
  // scroll only the element that has it, and nothing else in the window would.
  useEffect(() => {
    scrollerRef.current?.focus({ preventScroll: true });
  }, []);

  // Pictures marked @2x are shown at half their natural width.
  useEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    const cleanups: Array<() => void> = [];
    content.querySelectorAll<HTMLImageElement>("img.guide-image[data-retina]").forEach((img) => {
      const halve = () => {
        if (img.naturalWidth !== 0) img.style.width = `${img.naturalWidth / 2}px`;
      };
      if (img.complete) {
        halve();
      } else {
        img.addEventListener("load", halve, { once: true });
        cleanups.push(() => img.removeEventListener("load", halve));
      }
    });
    return () => cleanups.forEach((cleanup) => cleanup());
  }, [guideHtml]);

  useEffect(() => {
    let live = true;
    api
      .getAppPreferences()
      .then((prefs) => {
        if (live) applyTheme(prefs.theme || "qm");
      })
      .catch(() => {
        // The theme the window was opened with stays.
      });
    return () => {
      live = false;
    };
  }, []);

  useEffect(
    () =>
      listenUntilStopped<string | null>(
        "theme_changed",
        (theme) => applyTheme(theme || "qm"),
        "Failed to listen for theme changes:",
      ),
    [],
  );

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "Escape" || (e.key === "w" && (e.ctrlKey || e.metaKey))) {
        e.preventDefault();
        closeGuide();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  useEffect(() => {
    let live = true;
    api
      .getUsersGuideContent()
      .then((text) => {
        if (live) setGuideHtml(renderGuideMarkdown(text));
      })
      .catch((e: unknown) => {
        if (live) setLoadError(errorText(e));
      });
    return () => {
      live = false;
    };
  }, []);

  return (
    <div
      ref={scrollerRef}
      className="guide-window"
      tabIndex={-1}
      style={{
        height: "100vh",
        overflowY: "auto",
        background: "var(--ctp-base)",
        color: "var(--ctp-text)",
        fontFamily: '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif',
      }}
    >
      <div
        className="guide-title-bar"
        style={{
          position: "sticky",
          top: 0,
          zIndex: 10,
          background: "var(--header-bg)",
          color: "var(--header-text)",
          padding: "14px 28px",
          borderBottom: "1px solid var(--ctp-surface0)",
          display: "flex",
          justifyContent: "space-between",
          alignItems: "center",
        }}
      >
        <span style={{ fontSize: 16, fontWeight: 700 }}>Ostrel Application User&apos;s Guide</span>
        <button
          type="button"
          className="btn-icon"
          title="Close (Esc)"
          style={{ color: "var(--header-text)" }}
          onClick={closeGuide}
        >
          <X size={18} />
        </button>
      </div>
      {loadError === null ? (
        <div ref={contentRef} style={{ padding: "24px 36px" }} dangerouslySetInnerHTML={{ __html: guideHtml }} />
      ) : (
        <div ref={contentRef} style={{ padding: "24px 36px" }}>
          <p style={{ color: "var(--ctp-red)" }}>Could not load guide: {loadError}</p>
        </div>
      )}
      <style>{GUIDE_RULES}</style>
    </div>
  );
}
