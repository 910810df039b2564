import {
  memo,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import {
  Bookmark,
  EighthNotes,
  FileHeadphone,
  FolderOpen,
  LoaderCircle,
  PanelLeftClose,
  PanelLeftOpen,
} from "lucide-react";
import { returnFocus } from "../lib/focusReturn";
import { standInForDialogOpener } from "../lib/ModalFrame";
import { fileNameOf } from "../lib/fileNames";
import { formatTime } from "../lib/time";
import { useListbox, type ListboxRowProps } from "../lib/listbox";
import { useLive, type LivePlayback } from "../lib/livePlayback";
import { usePageWidth } from "../lib/useElementWidth";
import type { Chapter, TrackInfo } from "../lib/types";
import {
  CHAPTER_ROW_HEIGHT,
  chapterIndexAt,
  isChapterActive,
  rowsToDraw,
  scrollToShow,
  type ListView,
} from "./chapterRules";
import {
  PANEL_MIN_HEIGHT,
  SIDEBAR_DEFAULT_WIDTH,
  SIDEBAR_FOLDED_WIDTH,
  SIDEBAR_MIN_WIDTH,
  SPLITTER_KEY_STEP,
  clampSidebarWidth,
  formatBadge,
  sidebarMostWidthIn,
  sidebarWidthIn,
  splitterKey,
  splitterRange,
  splitterWeights,
} from "./sidebarRules";

export interface SidebarProps {
  tracks: TrackInfo[];
  currentTrack: TrackInfo | null;
  // Books whose load failed, by path: their rows say so until one succeeds.
  failedPaths?: ReadonlySet<string>;
  // Books being read before they are listed, by path: a row each with the file name, busy.
  readingPaths?: readonly string[];
  live: LivePlayback; // the reported position marks the chapter under it
  onSelectTrack: (track: TrackInfo) => void;
  onAddFiles: () => void;
  onSeekChapter: (chapter: Chapter) => void;
}

// The folded sidebar's width is a layout rule of its own; the rest of its look is in the sheet.
const foldedStyle: CSSProperties = { width: SIDEBAR_FOLDED_WIDTH, minWidth: SIDEBAR_FOLDED_WIDTH };

const NO_PATHS: ReadonlySet<string> = new Set();
const NO_READING: readonly string[] = [];

interface TrackRowProps {
  track: TrackInfo;
  active: boolean;
  failed: boolean;
  row: ListboxRowProps;
  onSelect: () => void;
}

// Announced by its title, with the artist and length (or the failed load) as its description.
function TrackRow({ track, active, failed, row, onSelect }: TrackRowProps) {
  const filename = track.filename ?? "";
  const id = useId();
  return (
    <div
      className={active ? "track-item active" : "track-item"}
      {...row}
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-meta`}
      onClick={onSelect}
    >
      {track.artwork_data_url ? (
        <img src={track.artwork_data_url} alt="cover" className="track-cover" />
      ) : (
        <div className="track-cover track-cover-tile">
          <EighthNotes size={16} />
        </div>
      )}
      <div className="track-item-text">
        <div className="track-item-heading">
          <span className="track-item-title" id={`${id}-title`}>
            {track.title || filename}
          </span>
          <span className="track-format-badge">{formatBadge(filename)}</span>
        </div>
        {failed ? (
          <div className="track-item-meta track-item-failed" id={`${id}-meta`}>
            Couldn't be opened
          </div>
        ) : (
          <div className="track-item-meta" id={`${id}-meta`}>
            <span>{track.artist || "Unknown Artist"}</span> <span>{formatTime(track.duration ?? 0)}</span>
          </div>
        )}
      </div>
    </div>
  );
}

// A book being read: not yet a choice, so outside the list; shown once the read takes a moment.
function ReadingRow({ path }: { path: string }) {
  const filename = fileNameOf(path);
  return (
    <div className="track-item reading" aria-busy="true">
      <div className="track-cover track-cover-tile">
        <LoaderCircle size={16} className="reading-mark" aria-hidden="true" />
      </div>
      <div className="track-item-text">
        <div className="track-item-heading">
          <span className="track-item-title">{filename}</span>
          <span className="track-format-badge">{formatBadge(filename)}</span>
        </div>
        <div className="track-item-meta">
          <span>Reading…</span>
        </div>
      </div>
    </div>
  );
}

interface ChapterRowProps {
  chapter: Chapter;
  index: number;
  count: number;
  // The list's row props, each its own prop, so that a row whose props are unchanged is skipped.
  tabIndex: ListboxRowProps["tabIndex"];
  rowRef: ListboxRowProps["ref"];
  onMouseDown: ListboxRowProps["onMouseDown"];
  live: LivePlayback;
  onSeek: (c: Chapter) => void;
}

// Each row follows the position itself, so a new position re-renders only a row whose marking
// changes; every chapter under the position is marked (and announced) as current. Announced by
// its title, with the tooltip's start time as its description, and its place in the whole list
// (only the rows in view are drawn).
const ChapterRow = memo(function ChapterRow({ chapter, index, count, tabIndex, rowRef, onMouseDown, live, onSeek }: ChapterRowProps) {
  const active = useLive(live, (r) => isChapterActive(chapter, r.time));
  const id = useId();
  return (
    <div
      className={active ? "chapter-item active" : "chapter-item"}
      role="option"
      ref={rowRef}
      tabIndex={tabIndex}
      aria-selected={active}
      aria-current={active ? "true" : undefined}
      aria-setsize={count}
      aria-posinset={index + 1}
      aria-labelledby={id}
      title={`Seek to ${formatTime(chapter.start_time)}`}
      style={{ top: index * CHAPTER_ROW_HEIGHT, height: CHAPTER_ROW_HEIGHT }}
      onMouseDown={onMouseDown}
      onClick={() => onSeek(chapter)}
    >
      <span className="chapter-title" id={id}>
        {chapter.title}
      </span>
      <span className="chapter-time">{formatTime(chapter.start_time)}</span>
    </div>
  );
});

// Draws only the rows in view (a book may list 10,000 chapters), and the row of the list's Tab
// stop, which rests on the first chapter under the position. The list renders again only when
// that chapter or the view changes, and then only the rows whose Tab stop changed, so a new
// chapter touches two rows. A new book's list opens on its current chapter.
function ChapterList({ chapters, live, onSeek }: { chapters: Chapter[]; live: LivePlayback; onSeek: (c: Chapter) => void }) {
  const activeIndex = useLive(live, (r) => chapterIndexAt(chapters, r.time));
  const activeId = activeIndex < 0 ? null : chapters[activeIndex].id;
  const ids = useMemo(() => chapters.map((c) => c.id), [chapters]);
  const indexOf = useMemo(() => new Map(ids.map((id, i) => [id, i])), [ids]);
  const list = useListbox(ids, activeId);
  const viewRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<ListView>({ scrollTop: 0, height: 0 });

  const measure = () => {
    const el = viewRef.current;
    if (!el) return;
    const next = { scrollTop: el.scrollTop, height: el.clientHeight };
    // Only a move past a row's edge changes what is drawn.
    setView((shown) =>
      Math.floor(shown.scrollTop / CHAPTER_ROW_HEIGHT) === Math.floor(next.scrollTop / CHAPTER_ROW_HEIGHT) &&
      shown.height === next.height
        ? shown
        : next,
    );
  };

  useLayoutEffect(() => {
    const el = viewRef.current;
    if (!el) return;
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Read when the book changes, not as the position moves.
  const latestActive = useRef(activeIndex);
  latestActive.current = activeIndex;
  useLayoutEffect(() => {
    const el = viewRef.current;
    if (!el || el.clientHeight === 0 || latestActive.current < 0) return;
    el.scrollTop = scrollToShow(latestActive.current, { scrollTop: el.scrollTop, height: el.clientHeight });
    measure();
  }, [chapters]);

  const stopIndex = list.stopKey === null ? -1 : (indexOf.get(list.stopKey) ?? -1);
  return (
    <>
      <div className="panel-header">
        <span className="panel-title" id={list.labelId}>
          <Bookmark size={14} />
          Chapters ({chapters.length})
        </span>
      </div>
      <div className="panel-content" {...list.listProps} ref={viewRef} onScroll={measure}>
        <div className="chapter-rows" role="none" style={{ height: chapters.length * CHAPTER_ROW_HEIGHT }}>
          {rowsToDraw(chapters.length, view, [stopIndex]).map((index) => {
            const chapter = chapters[index];
            const row = list.rowProps(chapter.id);
            return (
              <ChapterRow
                key={chapter.id}
                chapter={chapter}
                index={index}
                count={chapters.length}
                tabIndex={row.tabIndex}
                rowRef={row.ref}
                onMouseDown={row.onMouseDown}
                live={live}
                onSeek={onSeek}
              />
            );
          })}
        </div>
      </div>
    </>
  );
}

export const Sidebar = memo(function Sidebar({
  tracks,
  currentTrack,
  failedPaths = NO_PATHS,
  readingPaths = NO_READING,
  live,
  onSelectTrack,
  onAddFiles,
  onSeekChapter,
}: SidebarProps) {
  const [width, setWidth] = useState(SIDEBAR_DEFAULT_WIDTH);
  const [collapsed, setCollapsed] = useState(false);
  // Unfolded over the main column, where the page has no room for it beside the column.
  const [overlaid, setOverlaid] = useState(false);
  const [topWeight, setTopWeight] = useState(1);
  const [chapterWeight, setChapterWeight] = useState(1.2);
  // The two panels' height together as last measured, for the range the splitter tells.
  const [panelsHeight, setPanelsHeight] = useState(0);
  // Drag bookkeeping outside the rendered state: only a new width or new weights re-render.
  const lastWidth = useRef(SIDEBAR_DEFAULT_WIDTH);
  const widthDrag = useRef<{ startX: number; startWidth: number } | null>(null);
  const splitDrag = useRef<{ startY: number; top: number; lower: number } | null>(null);
  const sidebarRef = useRef<HTMLElement>(null);
  // The fold and unfold buttons replace each other: the focus the one had goes to the other.
  const toggleRef = useRef<HTMLButtonElement>(null);
  const openRef = useRef<HTMLButtonElement>(null);
  const topPanelRef = useRef<HTMLDivElement>(null);
  const panelsId = useId();

  const chapters = currentTrack?.chapters ?? [];
  const hasChapters = chapters.length > 0;
  const currentPath = currentTrack?.file_path ?? null;
  const books = useListbox(
    tracks.map((t) => t.file_path),
    currentPath,
  );

  // Below the width the main column needs the sidebar gives way: narrower, then folded, while
  // the listener's width and fold stay as they chose them for when the room comes back.
  const room = usePageWidth();
  const fitted = sidebarWidthIn(room, width);
  if (fitted !== null && overlaid) setOverlaid(false);
  const folded = collapsed || (fitted === null && !overlaid);
  const drawnWidth = fitted ?? Math.min(width, room);
  // The width handle's keys and range stop where the drawn width does.
  const mostWidth = Math.max(SIDEBAR_MIN_WIDTH, sidebarMostWidthIn(room));

  const shownFolded = useRef(folded);
  useEffect(() => {
    if (shownFolded.current === folded) return;
    shownFolded.current = folded;
    returnFocus(toggleRef.current);
  }, [folded]);

  // A closed book takes its row, and often the focused control (its form, say), with it: the
  // focus lost so goes to the book list, or to Open when the list is empty.
  const shownPath = useRef(currentPath);
  useEffect(() => {
    const closed = shownPath.current !== null && !tracks.some((t) => t.file_path === shownPath.current);
    shownPath.current = currentPath;
    if (!closed) return;
    const stop = topPanelRef.current?.querySelector<HTMLElement>(".track-item[tabindex='0']");
    returnFocus(stop ?? openRef.current);
  }, [tracks, currentPath]);

  // A book made current while a dialog asks (the resume question, opened from a menu that left
  // the focus on the page itself or on another book's row) takes the focus when the dialog
  // closes: a row left with it would be read, and act, as another book.
  useEffect(() => {
    if (!currentTrack) return;
    const row = topPanelRef.current?.querySelector<HTMLElement>(".track-item[aria-current='true']");
    standInForDialogOpener(row ?? null, (opener) => opener.matches(".track-item, .chapter-item"));
  }, [currentTrack]);

  const fold = () => {
    if (overlaid) {
      setOverlaid(false);
      return;
    }
    lastWidth.current = width;
    setCollapsed(true);
  };
  const unfold = () => {
    setWidth(lastWidth.current);
    setCollapsed(false);
    setOverlaid(sidebarWidthIn(room, lastWidth.current) === null);
  };

  const startWidthDrag = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    widthDrag.current = { startX: e.clientX, startWidth: drawnWidth };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const moveWidthDrag = (e: PointerEvent<HTMLDivElement>) => {
    const drag = widthDrag.current;
    if (!drag) return;
    const next = clampSidebarWidth(drag.startWidth + (e.clientX - drag.startX));
    setWidth(next);
    lastWidth.current = next;
  };

  // The two panels' heights as drawn now; null while either is missing.
  const panelHeights = () => {
    const root = sidebarRef.current;
    const top = root?.querySelector(".sidebar-top-panel");
    const lower = root?.querySelector(".sidebar-middle-panel");
    if (!top || !lower) return null;
    return { top: top.getBoundingClientRect().height, lower: lower.getBoundingClientRect().height };
  };

  const measurePanels = () => {
    const heights = panelHeights();
    if (heights) setPanelsHeight(heights.top + heights.lower);
  };
  useLayoutEffect(() => {
    if (hasChapters) measurePanels();
  }, [hasChapters, collapsed]);

  const startSplitDrag = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const heights = panelHeights();
    if (!heights) return;
    splitDrag.current = { startY: e.clientY, ...heights };
    e.currentTarget.setPointerCapture(e.pointerId);
  };

  // The splitters' keys are theirs alone: the page's arrows would seek.
  const takeKey = (e: KeyboardEvent, next: number | null): next is number => {
    if (next === null) return false;
    e.preventDefault();
    e.stopPropagation();
    return true;
  };
  const widthKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = splitterKey(e.key, "vertical", drawnWidth, SIDEBAR_MIN_WIDTH, mostWidth, SPLITTER_KEY_STEP);
    if (!takeKey(e, next)) return;
    setWidth(next);
    lastWidth.current = next;
  };
  const splitKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const heights = panelHeights();
    if (!heights) return;
    const { top, lower } = heights;
    setPanelsHeight(top + lower);
    const most = top + lower - PANEL_MIN_HEIGHT;
    const next = splitterKey(e.key, "horizontal", top, PANEL_MIN_HEIGHT, most, SPLITTER_KEY_STEP);
    if (!takeKey(e, next)) return;
    const weights = splitterWeights(top, lower, next - top);
    setTopWeight(weights.topWeight);
    setChapterWeight(weights.chapterWeight);
  };
  // The captured pointer's events reach the sidebar from the splitter.
  const moveSplitDrag = (e: PointerEvent<HTMLElement>) => {
    const drag = splitDrag.current;
    if (!drag) return;
    const weights = splitterWeights(drag.top, drag.lower, e.clientY - drag.startY);
    setTopWeight(weights.topWeight);
    setChapterWeight(weights.chapterWeight);
  };

  if (folded) {
    return (
      <aside className="sidebar-folded" style={foldedStyle}>
        <button ref={toggleRef} className="btn-icon" title="Expand sidebar" onClick={unfold}>
          <PanelLeftOpen size={16} />
        </button>
      </aside>
    );
  }

  const splitRange = splitterRange(panelsHeight);
  // A book asked for twice while it is read has one row.
  const reading = [...new Set(readingPaths)];

  const topStyle: CSSProperties = hasChapters
    ? { flexGrow: topWeight, flexShrink: 1, flexBasis: 0 }
    : { flexGrow: 1, flexShrink: 1, flexBasis: "100%" };

  const sidebar = (
    <aside
      className={overlaid ? "sidebar sidebar-overlaid" : "sidebar"}
      id={panelsId}
      ref={sidebarRef}
      style={{ width: drawnWidth, minWidth: drawnWidth, maxWidth: drawnWidth }}
      onPointerMove={moveSplitDrag}
      onPointerUp={() => (splitDrag.current = null)}
    >
      <div className="sidebar-top-panel" id={`${panelsId}-books`} ref={topPanelRef} style={topStyle}>
        <div className="panel-header">
          <span className="panel-title" id={books.labelId}>
            <FileHeadphone size={14} />
            Audio Files ({tracks.length})
          </span>
          <div>
            <button ref={openRef} className="btn-action" title="Open Audio Files" onClick={onAddFiles}>
              <FolderOpen size={14} />
              Open
            </button>
            <button ref={toggleRef} className="btn-action sidebar-fold" title="Collapse sidebar" onClick={fold}>
              <PanelLeftClose size={14} />
            </button>
          </div>
        </div>
        {tracks.length === 0 ? (
          reading.length === 0 && (
            <div className="panel-content">
              <div className="sidebar-empty">No audio files loaded. Click Open to add WAV, MP3, M4A, or M4B files.</div>
            </div>
          )
        ) : (
          <div className="panel-content" {...books.listProps}>
            {tracks.map((track) => (
              <TrackRow
                key={track.file_path}
                track={track}
                active={track.file_path === currentPath}
                failed={failedPaths.has(track.file_path)}
                row={books.rowProps(track.file_path)}
                onSelect={() => onSelectTrack(track)}
              />
            ))}
          </div>
        )}
        {reading.length > 0 && (
          <div className="reading-rows" role="status" aria-label="Books being read">
            {reading.map((path) => (
              <ReadingRow key={path} path={path} />
            ))}
          </div>
        )}
      </div>

      {hasChapters && (
        <>
          <div
            className="sidebar-v-splitter"
            role="separator"
            tabIndex={0}
            aria-orientation="horizontal"
            aria-label="Height of the book list"
            aria-controls={`${panelsId}-books`}
            aria-valuemin={splitRange.min}
            aria-valuemax={splitRange.max}
            aria-valuenow={Math.round((100 * topWeight) / (topWeight + chapterWeight))}
            title="Drag to resize panels"
            onFocus={measurePanels}
            onPointerDown={startSplitDrag}
            onKeyDown={splitKey}
          />
          <div
            className="sidebar-middle-panel"
            style={{ flexGrow: chapterWeight, flexShrink: 1, flexBasis: 0 }}
          >
            <ChapterList chapters={chapters} live={live} onSeek={onSeekChapter} />
          </div>
        </>
      )}

      <div
        className="sidebar-h-resizer"
        role="separator"
        tabIndex={0}
        aria-orientation="vertical"
        aria-label="Sidebar width"
        aria-controls={panelsId}
        aria-valuemin={SIDEBAR_MIN_WIDTH}
        aria-valuemax={mostWidth}
        aria-valuenow={drawnWidth}
        title="Drag to resize sidebar"
        onKeyDown={widthKey}
        onPointerDown={startWidthDrag}
        onPointerMove={moveWidthDrag}
        onPointerUp={() => (widthDrag.current = null)}
      />
    </aside>
  );
  if (!overlaid) return sidebar;
  // The folded strip keeps its place in the row, so the main column does not move under it.
  return (
    <>
      <div className="sidebar-folded" style={foldedStyle} />
      {sidebar}
    </>
  );
});
