import { Fragment } from "react";
import { isMac } from "../lib/platform";
import { ModalFrame } from "../lib/ModalFrame";
import { shortcutGroups } from "./shortcuts";

export interface ShortcutsDialogProps {
  seekBackSec: number;
  seekForwardSec: number;
  onClose: () => void;
}

const INTRO =
  "Hold down the first key, press the next one, then let go of both. You never have to use these — every one of them can also be done with the mouse.";
const ARROWS = " The arrow keys are the ones marked ← and →.";

export function ShortcutsDialog({ seekBackSec, seekForwardSec, onClose }: ShortcutsDialogProps) {
  // The box holds the focus from the start, so Escape reaches it without a click first.
  return (
    <ModalFrame onClose={onClose} initialFocus="box" className="shortcuts-dialog" labelledBy="shortcuts-title">
      <h2 className="modal-title" id="shortcuts-title">
        Keyboard Shortcuts
      </h2>
      <p className="shortcuts-intro">
        {INTRO}
        {!isMac && ARROWS}
      </p>
      <div className="shortcuts-groups">
        {shortcutGroups(seekBackSec, seekForwardSec).map((group) => (
          <section key={group.title} className="shortcuts-group">
            <h4>{group.title}</h4>
            <table>
              <tbody>
                {group.shortcuts.map((s) => (
                  <tr key={s.action}>
                    <td className="shortcuts-action">{s.action}</td>
                    <td className="shortcuts-keys">
                      {s.keys.map((combo, i) => (
                        <Fragment key={i}>
                          {i > 0 && <span className="shortcuts-or"> or </span>}
                          {combo.map((key, j) => (
                            <Fragment key={j}>
                              {j > 0 && <span className="shortcuts-plus">+</span>}
                              <kbd>{key}</kbd>
                            </Fragment>
                          ))}
                        </Fragment>
                      ))}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        ))}
      </div>
      <div className="modal-footer">
        <button type="button" className="btn-action primary" onClick={onClose}>
          Close
        </button>
      </div>
    </ModalFrame>
  );
}
