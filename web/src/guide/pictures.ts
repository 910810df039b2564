/// <reference types="vite/client" />
// The users' guide's pictures, keyed as the guide text names them from the repository's
// users_guide/ folder. Pictures found there at build time are inlined into the guide script
// as data addresses, so the page build keeps its fixed set of files.

const found = import.meta.glob("../../../users_guide/images/*.{png,jpg,jpeg,gif,webp,svg}", {
  eager: true,
  query: "?inline",
  import: "default",
}) as Record<string, string>;

// Keys as the guide's lookup forms them: "../../users_guide/images/" and the file name.
export const guidePictures: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(found).map(([path, address]) => [
    "../../users_guide/images/" + path.slice(path.lastIndexOf("/") + 1),
    address,
  ]),
);
