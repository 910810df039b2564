import { useEffect, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { Check, ChevronRight } from "lucide-react";
import { modalShown } from "../lib/ModalFrame";
import type { MenuEntry, MenuModel } from "./menuModel";
import {
  activateItem,
  CLOSED,
  highlightAnnouncement,
  menubarKey,
  openMenuAt,
  type MenubarState,
  type Outcome,
} from "./menubarState";

export interface MenubarProps {
  menus: MenuModel;
  onMenuOpen?: (label: string) => void;
  onOpenChange?: (open: boolean) => void;
}

export interface MnemonicLabelProps {
  label: string;
  letter: string;
}

// The label with its first occurrence of the letter (any case) underlined; the label's own
// character is shown.
export function MnemonicLabel({ label, letter }: MnemonicLabelProps) {
  const at = letter === "" ? -1 : label.toLowerCase().indexOf(letter.toLowerCase());
  if (at < 0) return <>{label}</>;
  const end = at + letter.length;
  return (
    <>
      {label.slice(0, at)}
      <span className="menubar-mnemonic">{label.slice(at, end)}</span>
      {label.slice(end)}
    </>
  );
}

const preventDefault = (e: ReactMouseEvent) => e.preventDefault();

export function Menubar({ menus, onMenuOpen, onOpenChange }: MenubarProps) {
  const [state, setRenderedState] = useState<MenubarState>(CLOSED);
  // The key listener lives as long as the bar and reads the latest values through these.
  const stateRef = useRef(state);
  const menusRef = useRef(menus);
  const onMenuOpenRef = useRef(onMenuOpen);
  menusRef.current = menus;
  onMenuOpenRef.current = onMenuOpen;
  const barRef = useRef<HTMLDivElement>(null);

  const apply = (outcome: Outcome) => {
    stateRef.current = outcome.state;
    setRenderedState(outcome.state);
    if (outcome.opened !== undefined) onMenuOpenRef.current?.(menusRef.current[outcome.opened].label);
    const item = outcome.activate;
    // The bar closes first; the action runs after it, with the focus where it was.
    if (item) setTimeout(() => item.onSelect(), 0);
  };
  const applyRef = useRef(apply);
  applyRef.current = apply;

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      // Alt+F then Enter must not run "Open…" behind a dialog.
      if (modalShown()) return;
      const outcome = menubarKey(menusRef.current, stateRef.current, e);
      if (outcome === null) return;
      e.preventDefault();
      e.stopPropagation();
      applyRef.current(outcome);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);

  const isOpen = state.openIndex !== null;
  useEffect(() => {
    if (!isOpen) return;
    const closeAll = () => applyRef.current({ state: CLOSED });
    const onPress = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !barRef.current?.contains(e.target)) closeAll();
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("blur", closeAll);
    return () => {
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("blur", closeAll);
    };
  }, [isOpen]);

  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;
  useEffect(() => {
    onOpenChangeRef.current?.(state.openIndex !== null);
  }, [state.openIndex]);

  const update = (change: Partial<MenubarState>) => apply({ state: { ...stateRef.current, ...change } });

  const onTitleDown = (e: ReactMouseEvent, index: number) => {
    e.preventDefault();
    if (stateRef.current.openIndex === index) apply({ state: CLOSED });
    else apply(openMenuAt(menus, index, false));
  };
  const onTitleEnter = (index: number) => {
    const open = stateRef.current.openIndex;
    if (open !== null && open !== index) apply(openMenuAt(menus, index, false));
  };
  const onEntryClick = (entry: MenuEntry) => {
    if (entry.type === "submenu") {
      if (!entry.disabled) update({ submenuOpen: true });
    } else {
      apply(activateItem(stateRef.current, entry));
    }
  };

  const renderEntry = (entry: MenuEntry, index: number, inSubmenu: boolean) => {
    if (entry.type === "separator") return <div key={index} className="menubar-separator" role="separator" />;
    const active = inSubmenu ? state.submenuActiveIndex === index : state.activeIndex === index;
    const className = ["menubar-item", active && "active", entry.disabled && "disabled"].filter(Boolean).join(" ");
    const showSubmenu = !inSubmenu && entry.type === "submenu" && active && state.submenuOpen && !entry.disabled;
    return (
      <div
        key={index}
        className={className}
        role="menuitem"
        aria-disabled={entry.disabled ? "true" : undefined}
        aria-haspopup={entry.type === "submenu" ? "true" : undefined}
        onMouseDown={inSubmenu ? undefined : preventDefault}
        onMouseEnter={() =>
          inSubmenu
            ? update({ submenuActiveIndex: index })
            : update({
                activeIndex: index,
                submenuOpen: entry.type === "submenu" && !entry.disabled,
                submenuActiveIndex: -1,
              })
        }
        onClick={(e) => {
          // A click in the submenu must not also reach the entry that holds it.
          e.stopPropagation();
          onEntryClick(entry);
        }}
      >
        <span className="menubar-check">{entry.type === "item" && entry.checked ? <Check size={12} /> : null}</span>
        <span className="menubar-label">{entry.label}</span>
        {entry.type === "item" && entry.shortcut ? <span className="menubar-shortcut">{entry.shortcut}</span> : null}
        {entry.type === "submenu" ? <ChevronRight size={13} className="menubar-arrow" /> : null}
        {showSubmenu ? (
          <div className="menubar-dropdown submenu" role="menu">
            {entry.items.map((child, i) => renderEntry(child, i, true))}
          </div>
        ) : null}
      </div>
    );
  };

  return (
    <>
      {/* No part of the bar takes the focus: a text field keeps it while a menu is used. */}
      <div ref={barRef} className="menubar" role="menubar" onMouseDown={preventDefault}>
        {menus.map((menu, index) => {
          const open = state.openIndex === index;
          return (
            <div key={menu.label} className="menubar-menu">
              <button
                type="button"
                className={open ? "menubar-title open" : "menubar-title"}
                role="menuitem"
                aria-haspopup="true"
                aria-expanded={open}
                tabIndex={-1}
                onMouseDown={(e) => onTitleDown(e, index)}
                onMouseEnter={() => onTitleEnter(index)}
              >
                <MnemonicLabel label={menu.label} letter={menu.mnemonic} />
              </button>
              {open ? (
                <div className="menubar-dropdown" role="menu">
                  {menu.items.map((entry, i) => renderEntry(entry, i, false))}
                </div>
              ) : null}
            </div>
          );
        })}
      </div>
      {/* So the highlighted entry is heard although the focus stays where it was. */}
      <div className="visually-hidden" role="status" aria-live="polite">
        {highlightAnnouncement(menus, state)}
      </div>
    </>
  );
}
