import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./style.css";
import { applyInitialTheme } from "./theme";

applyInitialTheme();

function Guide() {
  return (
    <main className="guide-shell">
      <h1>Ostrel Application User&apos;s Guide</h1>
    </main>
  );
}

createRoot(document.getElementById("guide-root")!).render(
  <StrictMode>
    <Guide />
  </StrictMode>,
);
