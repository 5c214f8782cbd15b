// The start screen drawn by the build, by locale and theme; empty outside a build.
declare module 'virtual:first-pictures' {
  const pictures: Readonly<Record<string, string>>;
  export default pictures;
}

// The faces a locale's start screen is set in, by the family its text comes
// from; empty outside a build.
declare module 'virtual:start-faces' {
  const faces: Readonly<
    Record<string, { family: string; faces: ReadonlyArray<{ weight: number; start: boolean; unicodeRange: string; url: string }> }>
  >;
  export default faces;
}
