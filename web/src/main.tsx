// First: React's scheduler looks for setImmediate as it loads.
import "./lib/immediate";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./style.css";
import { App } from "./app";
// Last, so that the focus ring overrides the controls' own "outline: none". The build makes one
// sheet for both pages, so the guide has these rules too.
import "./focus.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
