// The page shell as its tests draw it: under React's strict mode, as the page's own start does,
// with the answers of its start-up calls taken in.
import { StrictMode } from "react";
import { act, render } from "@testing-library/react";
import { App } from "./App";

// Lets every answer already due, and what it sets off, reach the page.
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

export async function renderApp(): Promise<void> {
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await settle();
}
