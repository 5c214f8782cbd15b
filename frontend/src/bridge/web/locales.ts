import type { CorvexMonitorConfig, Locale } from '../types';

export interface LocaleChoice {
  locale: Locale;
  label: string;
  nativeLabel: string;
  flagCode: string;
}

export const localeChoices: readonly LocaleChoice[] = [
  { locale: 'zh-CN', label: 'Chinese', nativeLabel: '中文', flagCode: 'cn' },
  { locale: 'en-US', label: 'English', nativeLabel: 'English', flagCode: 'us' },
  { locale: 'uk-UA', label: 'Ukrainian', nativeLabel: 'Українська', flagCode: 'ua' },
];

// The page never holds the link's secret: an empty sharedSecret tells the host
// to use the one it is configured with, the same form the host's defaults use.
export const defaultCorvexMonitorConfig: Readonly<CorvexMonitorConfig> = Object.freeze({
  remoteIp: '',
  remoteTcpPort: 0,
  udpBindPort: 9797,
  udpTargetPort: 9898,
  tcpListenPort: 9797,
  agentId: 1,
  nodeName: 'corvex_advanced_monitor',
  sharedSecret: '',
});
