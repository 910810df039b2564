// Runs before each page test file: the one-time costs of a file are paid here, not by whichever
// test happens to come first.
import { cleanup, render, screen } from "@testing-library/react";

// jsdom parses its built-in style sheet on the first computed-style lookup; the first render and
// the first search by role and name compile React's and the queries' code.
getComputedStyle(document.documentElement);
render(<button type="button">ready</button>);
screen.getByRole("button", { name: "ready" });
cleanup();
