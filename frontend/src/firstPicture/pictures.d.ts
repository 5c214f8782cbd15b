// The start screen drawn by the build, by locale and theme; empty outside a build.
declare module 'virtual:first-pictures' {
  const pictures: Readonly<Record<string, string>>;
  export default pictures;
}

// Cuts of the faces a locale's start screen is set in, down to its characters;
// empty outside a build.
declare module 'virtual:start-faces' {
  const cuts: Readonly<
    Record<string, { family: string; unicodeRange: string; faces: ReadonlyArray<{ weight: number; start: boolean; url: string }> }>
  >;
  export default cuts;
}
