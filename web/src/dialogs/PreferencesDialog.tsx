import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check, RotateCcw, RotateCw, Settings, X } from "lucide-react";
import { isTextField } from "../lib/textField";
import { ModalFrame } from "../lib/ModalFrame";
import type { AppPreferences } from "../lib/types";
import {
  DEFAULT_SEEK_BACKWARD_SEC,
  DEFAULT_SEEK_FORWARD_SEC,
  PEAK_MODES,
  THEMES,
  VU_RANGES_DB,
  crossoverWhileTyping,
  enterOutcome,
  type CrossoverResult,
  peakModeOf,
  rangeOf,
  redOf,
  seekStep,
  settleRed,
  settleYellow,
  yellowOf,
} from "./preferencesRules";

export interface PreferencesDialogProps {
  preferences: AppPreferences;
  onClose: () => void;
  onSave: (prefs: AppPreferences) => void;
  onPreviewTheme: (theme: string) => void;
  onRevertTheme: () => void;
  // Where the data files are kept, as the native side tells it; "" while unknown (not shown).
  dataFolder: string;
  // Whether the program can update itself: the update box shows only then.
  updatesConfigured: boolean;
}

function Section({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <section className="prefs-section">
      <div className="prefs-section-label">{label}</div>
      {children}
    </section>
  );
}

// What a choice button (a theme card, a pill) sets in the draft; Enter on it chooses it before
// saving, as the keyboard reached it without a click.
type Choices = Map<HTMLElement, Partial<AppPreferences>>;

// A ref for a choice button that keeps its change in `choices` while it is shown.
function choiceRef(choices: Choices, change: Partial<AppPreferences>) {
  return (element: HTMLElement | null) => {
    if (!element) return;
    choices.set(element, change);
    return () => void choices.delete(element);
  };
}

interface PillsProps<K extends "vu_meter_range_db" | "vu_meter_peak_mode"> {
  field: K;
  options: readonly { id: AppPreferences[K]; label: string }[];
  chosen: AppPreferences[K];
  choices: Choices;
  onChoose: (id: AppPreferences[K]) => void;
}

function Pills<K extends "vu_meter_range_db" | "vu_meter_peak_mode">({ field, options, chosen, choices, onChoose }: PillsProps<K>) {
  return (
    <div className="segmented-pills">
      {options.map((o) => (
        <button
          type="button"
          key={o.id}
          ref={choiceRef(choices, { [field]: o.id })}
          className={chosen === o.id ? "pill-option active" : "pill-option"}
          aria-pressed={chosen === o.id}
          onClick={() => onChoose(o.id)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

interface CrossoverFieldProps {
  color: string;
  label: string;
  placeholder: string;
  text: string;
  onText: (text: string) => void;
  onLeave: () => void;
}

// A crossover level: its colour legend over a free text field for decimals.
function CrossoverField({ color, label, placeholder, text, onText, onLeave }: CrossoverFieldProps) {
  return (
    <label className="prefs-field">
      <span className="prefs-crossover-legend">
        <span className="prefs-crossover-bars">
          {[0, 1, 2].map((i) => (
            <span key={i} className="prefs-crossover-bar" style={{ background: color }} />
          ))}
        </span>
        <span className="prefs-field-label">{label}</span>
      </span>
      <input
        type="text"
        inputMode="decimal"
        className="note-text-input"
        placeholder={placeholder}
        value={text}
        onChange={(e) => onText(e.target.value)}
        onBlur={onLeave}
      />
    </label>
  );
}

interface SeekFieldProps {
  icon: ReactNode;
  direction: "back" | "forward"; // heard in the field's name; the icon shows it
  value: number;
  fallback: number;
  onText: (text: string) => void;
}

// A seek step. While the field is being edited it shows what was typed (an emptied field stays
// empty, so a step can be retyped); the draft follows the typing, and once the field is left it
// shows the draft's value again. 120 limits only its step arrows.
function SeekField({ icon, direction, value, fallback, onText }: SeekFieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <label className="prefs-field">
      <span className="prefs-field-label prefs-seek-label">
        Seek {icon}
        <span className="visually-hidden">{direction}</span> Interval (sec)
      </span>
      <input
        type="number"
        min={1}
        max={120}
        className="note-text-input"
        placeholder={String(fallback)}
        value={typed ?? value}
        onChange={(e) => {
          setTyped(e.target.value);
          onText(e.target.value);
        }}
        onBlur={() => setTyped(null)}
      />
    </label>
  );
}

export function PreferencesDialog({
  preferences,
  onClose,
  onSave,
  onPreviewTheme,
  onRevertTheme,
  dataFolder,
  updatesConfigured,
}: PreferencesDialogProps) {
  const [draft, setDraft] = useState<AppPreferences>(preferences);
  const [yellowText, setYellowText] = useState(() => String(yellowOf(preferences)));
  const [redText, setRedText] = useState(() => String(redOf(preferences)));

  const setField = <K extends keyof AppPreferences>(key: K, value: AppPreferences[K]) =>
    setDraft((d) => ({ ...d, [key]: value }));

  const chooseTheme = (id: string) => {
    setField("theme", id);
    onPreviewTheme(id);
  };
  const closeRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const choices = useRef<Choices>(new Map()).current;

  const saveAndClose = (saved = draft) => {
    onSave(saved);
    onClose();
  };
  const cancelAndClose = () => {
    onRevertTheme();
    onClose();
  };

  // Registered anew with every draft, so Enter saves the latest one. Escape is the frame's.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const at = document.activeElement;
      const cancels = at !== null && (at === closeRef.current || at === cancelRef.current);
      const outcome = enterOutcome(e, isTextField(at) ? "textField" : cancels ? "cancel" : "other");
      if (outcome === null) return;
      // No click on the focused button afterwards: the dialog is gone.
      e.preventDefault();
      if (outcome === "cancel") return cancelAndClose();
      const choice = at instanceof HTMLElement ? choices.get(at) : undefined;
      if (choice?.theme !== undefined) onPreviewTheme(choice.theme);
      saveAndClose({ ...draft, ...choice });
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  });

  // The level follows the text while typing and is limited when the field is left.
  const crossover = (
    key: "vu_yellow_crossover_db" | "vu_red_crossover_db",
    text: string,
    setText: (text: string) => void,
    settle: (text: string, draft: AppPreferences) => CrossoverResult,
  ) => ({
    text,
    onText: (typed: string) => {
      setText(typed);
      const level = crossoverWhileTyping(typed);
      if (level !== null) setField(key, level);
    },
    onLeave: () => {
      const settled = settle(text, draft);
      setText(settled.text);
      setField(key, settled.level);
    },
  });

  const range = rangeOf(draft);
  const peakMode = peakModeOf(draft);

  return (
    <ModalFrame onClose={cancelAndClose} escapeFrom="window" labelledBy="prefs-title">
      <div className="prefs-heading">
        <div className="prefs-title-group">
          <Settings size={18} />
          <h2 id="prefs-title" className="prefs-title">
            Preferences
          </h2>
        </div>
        <button type="button" className="btn-icon" title="Close" ref={closeRef} onClick={cancelAndClose}>
          <X size={18} />
        </button>
      </div>

      <div className="prefs-body">
        <Section label="Theme">
          <div className="theme-picker-grid">
            {THEMES.map((t) => (
              <button
                type="button"
                key={t.id}
                ref={choiceRef(choices, { theme: t.id })}
                className={draft.theme === t.id ? "theme-card active" : "theme-card"}
                aria-pressed={draft.theme === t.id}
                onClick={() => chooseTheme(t.id)}
              >
                <div className="theme-swatch-row">
                  {t.colors.map((c) => (
                    <span key={c} className="theme-color-dot" style={{ background: c }} />
                  ))}
                </div>
                <div>
                  <div className="theme-card-name">{t.name}</div>
                  <div className="theme-card-description">{t.description}</div>
                </div>
              </button>
            ))}
          </div>
        </Section>

        <Section label="VU Meter Dynamic Range (dB)">
          <Pills
            field="vu_meter_range_db"
            options={VU_RANGES_DB.map((db) => ({ id: db, label: `${db} dB` }))}
            chosen={range}
            choices={choices}
            onChoose={(db) => setField("vu_meter_range_db", db)}
          />
        </Section>

        <Section label="VU Meter Peak Indicators">
          <Pills
            field="vu_meter_peak_mode"
            options={PEAK_MODES}
            chosen={peakMode}
            choices={choices}
            onChoose={(id) => setField("vu_meter_peak_mode", id)}
          />
        </Section>

        <Section label="Meter Color Crossover Levels (dB)">
          <div className="prefs-two-columns">
            <CrossoverField
              color="#eab308"
              label="Yellow Level (dB)"
              placeholder="-12.0"
              {...crossover("vu_yellow_crossover_db", yellowText, setYellowText, settleYellow)}
            />
            <CrossoverField
              color="#ef4444"
              label="Red Level (dB)"
              placeholder="-3.0"
              {...crossover("vu_red_crossover_db", redText, setRedText, settleRed)}
            />
          </div>
        </Section>

        <div className="prefs-two-columns">
          <SeekField
            icon={<RotateCcw size={13} />}
            direction="back"
            value={draft.seek_backward_sec}
            fallback={DEFAULT_SEEK_BACKWARD_SEC}
            onText={(text) => setField("seek_backward_sec", seekStep(text, DEFAULT_SEEK_BACKWARD_SEC))}
          />
          <SeekField
            icon={<RotateCw size={13} />}
            direction="forward"
            value={draft.seek_forward_sec}
            fallback={DEFAULT_SEEK_FORWARD_SEC}
            onText={(text) => setField("seek_forward_sec", seekStep(text, DEFAULT_SEEK_FORWARD_SEC))}
          />
        </div>

        {updatesConfigured && (
          <label className="prefs-checkbox">
            <input
              type="checkbox"
              checked={draft.check_for_updates}
              onChange={(e) => setField("check_for_updates", e.target.checked)}
            />
            <span>
              Check for a new version each time the Ostrel starts
              <small>You&apos;ll always be asked before anything is downloaded or installed.</small>
            </span>
          </label>
        )}

        {dataFolder !== "" && (
          <p className="prefs-data-folder">
            Preferences, history and corrections are saved in:
            <br />
            <code>{dataFolder}</code>
          </p>
        )}

        <div className="modal-footer">
          <button type="button" className="btn-action" ref={cancelRef} onClick={cancelAndClose}>
            <X size={14} />
            Cancel
          </button>
          <button type="button" className="btn-action primary" onClick={() => saveAndClose()}>
            <Check size={14} />
            Save
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
