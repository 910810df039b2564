import { describe, expect, it } from "vitest";
import { stripVersionPrefix } from "./version";

describe("stripVersionPrefix", () => {
  it.each([
    ["v1.2.0", "1.2.0"],
    ["V1.2.0", "1.2.0"],
    ["vv1", "v1"],
    ["1.2.0", "1.2.0"],
    ["1.2v", "1.2v"],
    ["", ""],
  ])("%j gives %j", (version, text) => {
    expect(stripVersionPrefix(version)).toBe(text);
  });
});
