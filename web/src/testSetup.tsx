// Runs before each page test file: the one-time costs of a file are paid here, not by whichever
// test happens to come first.
import { cleanup, configure, render, screen } from "@testing-library/react";
import { beforeEach } from "vitest";

// `waitFor` and `findBy…` poll for their condition; on a machine shared with builds the default
// one second can pass before a busy run gets there, so they give up only where a test would.
configure({ asyncUtilTimeout: 30_000 });

// jsdom parses its built-in style sheet on the first computed-style lookup; the first render and
// the first search by role and name compile React's and the queries' code.
getComputedStyle(document.documentElement);
render(<button type="button">ready</button>);
screen.getByRole("button", { name: "ready" });
cleanup();

// The main page keeps a record of the run in the session storage, which a file's tests share:
// each test starts as a first start of the page.
beforeEach(() => sessionStorage.clear());
