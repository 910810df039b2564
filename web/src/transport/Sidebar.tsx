import {
  memo,
  useEffect,
  useId,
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
import { fileNameOf, formatTime } from "../lib/helpers";
import { useListbox, type ListboxRowProps } from "../lib/listbox";
import { useLive, type LivePlayback } from "../lib/livePlayback";
import type { Chapter, TrackInfo } from "../lib/types";
import { chapterIndexAt, isChapterActive } from "./chapterRules";
import {
  PANEL_MIN_HEIGHT,
  SIDEBAR_DEFAULT_WIDTH,
  SIDEBAR_FOLDED_WIDTH,
  SIDEBAR_MAX_WIDTH,
  SIDEBAR_MIN_WIDTH,
  SPLITTER_KEY_STEP,
  clampSidebarWidth,
  formatBadge,
  splitterKey,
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

const foldedStyle: CSSProperties = {
  width: SIDEBAR_FOLDED_WIDTH,
  minWidth: SIDEBAR_FOLDED_WIDTH,
  height: "100%",
  background: "var(--ctp-mantle)",
  borderRight: "1px solid var(--ctp-surface0)",
  display: "flex",
  flexDirection: "column",
  alignItems: "center",
  paddingTop: 8,
};

const coverStyle: CSSProperties = {
  width: 32,
  height: 32,
  borderRadius: 4,
  objectFit: "cover",
  flexShrink: 0,
};

const coverTileStyle: CSSProperties = {
  ...coverStyle,
  background: "var(--ctp-surface0)",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
};

const badgeStyle: CSSProperties = {
  fontSize: 10,
  fontWeight: 700,
  fontFamily: "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace",
  background: "var(--ctp-surface1)",
  color: "var(--ctp-subtext1)",
  borderRadius: 3,
  padding: "1px 4px",
  marginLeft: 6,
  flexShrink: 0,
};

const emptyStyle: CSSProperties = {
  textAlign: "center",
  fontSize: 12,
  color: "var(--ctp-subtext0)",
  padding: 16,
};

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
        <img src={track.artwork_data_url} alt="cover" style={coverStyle} />
      ) : (
        <div style={coverTileStyle}>
          <EighthNotes size={16} />
        </div>
      )}
      <div style={{ display: "flex", flexDirection: "column", minWidth: 0, flex: 1 }}>
        <div style={{ display: "flex", alignItems: "center", minWidth: 0 }}>
          <span className="track-item-title" id={`${id}-title`}>
            {track.title || filename}
          </span>
          <span style={badgeStyle}>{formatBadge(filename)}</span>
        </div>
        {failed ? (
          <div className="track-item-meta" id={`${id}-meta`} style={{ color: "var(--ctp-red)" }}>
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
      <div style={coverTileStyle}>
        <LoaderCircle size={16} className="reading-mark" aria-hidden="true" />
      </div>
      <div style={{ display: "flex", flexDirection: "column", minWidth: 0, flex: 1 }}>
        <div style={{ display: "flex", alignItems: "center", minWidth: 0 }}>
          <span className="track-item-title">{filename}</span>
          <span style={badgeStyle}>{formatBadge(filename)}</span>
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
  live: LivePlayback;
  row: ListboxRowProps;
  onSeek: (c: Chapter) => void;
}

// Each row follows the position itself, so a new position re-renders only a row whose marking
// changes; every chapter under the position is marked (and announced) as current. Announced by
// its title, with the tooltip's start time as its description.
function ChapterRow({ chapter, live, row, onSeek }: ChapterRowProps) {
  const active = useLive(live, (r) => isChapterActive(chapter, r.time));
  const id = useId();
  return (
    <div
      className={active ? "chapter-item active" : "chapter-item"}
      {...row}
      aria-selected={active}
      aria-current={active ? "true" : undefined}
      aria-labelledby={id}
      title={`Seek to ${formatTime(chapter.start_time)}`}
      onClick={() => onSeek(chapter)}
    >
      <span className="chapter-title" id={id}>
        {chapter.title}
      </span>
      <span className="chapter-time">{formatTime(chapter.start_time)}</span>
    </div>
  );
}

// The list's Tab stop rests on the first chapter under the position; the list renders again
// only when that chapter changes, so a new position does not re-render the sidebar.
function ChapterList({ chapters, live, onSeek }: { chapters: Chapter[]; live: LivePlayback; onSeek: (c: Chapter) => void }) {
  const activeIndex = useLive(live, (r) => chapterIndexAt(chapters, r.time));
  const activeId = activeIndex < 0 ? null : chapters[activeIndex].id;
  const list = useListbox(
    chapters.map((c) => c.id),
    activeId,
  );
  return (
    <>
      <div className="panel-header">
        <span className="panel-title" id={list.labelId}>
          <Bookmark size={14} />
          Chapters ({chapters.length})
        </span>
      </div>
      <div className="panel-content" {...list.listProps}>
        {chapters.map((chapter) => (
          <ChapterRow
            key={chapter.id}
            chapter={chapter}
            live={live}
            row={list.rowProps(chapter.id)}
            onSeek={onSeek}
          />
        ))}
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
  const [topWeight, setTopWeight] = useState(1);
  const [chapterWeight, setChapterWeight] = useState(1.2);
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

  const shownCollapsed = useRef(collapsed);
  useEffect(() => {
    if (shownCollapsed.current === collapsed) return;
    shownCollapsed.current = collapsed;
    returnFocus(toggleRef.current);
  }, [collapsed]);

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
  // the focus on the page itself) takes the focus when the dialog closes.
  useEffect(() => {
    if (!currentTrack) return;
    const row = topPanelRef.current?.querySelector<HTMLElement>(".track-item[aria-current='true']");
    standInForDialogOpener(row ?? null);
  }, [currentTrack]);

  const fold = () => {
    lastWidth.current = width;
    setCollapsed(true);
  };
  const unfold = () => {
    setWidth(lastWidth.current);
    setCollapsed(false);
  };

  const startWidthDrag = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    widthDrag.current = { startX: e.clientX, startWidth: width };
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
    const next = splitterKey(e.key, "vertical", width, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH, SPLITTER_KEY_STEP);
    if (!takeKey(e, next)) return;
    setWidth(next);
    lastWidth.current = next;
  };
  const splitKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const heights = panelHeights();
    if (!heights) return;
    const { top, lower } = heights;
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

  if (collapsed) {
    return (
      <aside style={foldedStyle}>
        <button ref={toggleRef} className="btn-icon" style={{ padding: 6 }} title="Expand sidebar" onClick={unfold}>
          <PanelLeftOpen size={16} />
        </button>
      </aside>
    );
  }

  // A book asked for twice while it is read has one row.
  const reading = [...new Set(readingPaths)];

  const topStyle: CSSProperties = hasChapters
    ? { flexGrow: topWeight, flexShrink: 1, flexBasis: 0 }
    : { flexGrow: 1, flexShrink: 1, flexBasis: "100%" };

  return (
    <aside
      className="sidebar"
      id={panelsId}
      ref={sidebarRef}
      style={{ width, minWidth: width, maxWidth: width, position: "relative" }}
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
            <button
              ref={toggleRef}
              className="btn-action"
              style={{ paddingLeft: 8, paddingRight: 8 }}
              title="Collapse sidebar"
              onClick={fold}
            >
              <PanelLeftClose size={14} />
            </button>
          </div>
        </div>
        {tracks.length === 0 ? (
          reading.length === 0 && (
            <div className="panel-content">
              <div style={emptyStyle}>No audio files loaded. Click Open to add WAV, MP3, M4A, or M4B files.</div>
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
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round((100 * topWeight) / (topWeight + chapterWeight))}
            title="Drag to resize panels"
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
        aria-valuemax={SIDEBAR_MAX_WIDTH}
        aria-valuenow={width}
        title="Drag to resize sidebar"
        onKeyDown={widthKey}
        onPointerDown={startWidthDrag}
        onPointerMove={moveWidthDrag}
        onPointerUp={() => (widthDrag.current = null)}
      />
    </aside>
  );
});
