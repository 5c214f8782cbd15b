// The start screen drawn by the build, by locale and theme; empty outside a build.
declare module 'virtual:first-pictures' {
  const pictures: Readonly<Record<string, string>>;
  export default pictures;
}
