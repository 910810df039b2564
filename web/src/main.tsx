import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./style.css";
import { applyInitialTheme } from "./theme";

applyInitialTheme();

function App() {
  return (
    <main className="app-shell">
      <h1>Ostrel</h1>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
