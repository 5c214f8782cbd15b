// Section names as stored, with their catalogue keys, in navigation order.
export const SETTINGS_SECTION_KEYS: ReadonlyArray<readonly [string, string]> = [
  ['Appearance', 'settings.sections.appearance'],
  ['Language & Region', 'settings.sections.languageRegion'],
  ['Notifications', 'settings.sections.notifications'],
  ['Console & Logs', 'settings.sections.consoleLogs'],
  ['Workspace', 'settings.sections.workspace'],
];

const SIMULATION: readonly [string, string] = ['Simulation', 'settings.sections.simulation'];

// Empty for a stored name the page does not know.
export function sectionLabelKey(section: string): string {
  return [...SETTINGS_SECTION_KEYS, SIMULATION].find(([name]) => name === section)?.[1] ?? '';
}
