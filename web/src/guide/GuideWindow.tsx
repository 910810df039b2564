import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { listenUntilStopped } from "../lib/events";
import { api } from "../lib/api";
import { errorText } from "../lib/errorText";
import { applyTheme } from "../theme";
import { renderGuideMarkdown } from "./markdown";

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
    <div ref={scrollerRef} className="guide-window" tabIndex={-1}>
      <div className="guide-title-bar">
        <span className="guide-title">Ostrel Application User&apos;s Guide</span>
        <button type="button" className="btn-icon guide-close" title="Close (Esc)" onClick={closeGuide}>
          <X size={18} />
        </button>
      </div>
      {loadError === null ? (
        <div ref={contentRef} className="guide-content" dangerouslySetInnerHTML={{ __html: guideHtml }} />
      ) : (
        <div ref={contentRef} className="guide-content">
          <p className="guide-load-error">Could not load guide: {loadError}</p>
        </div>
      )}
    </div>
  );
}
