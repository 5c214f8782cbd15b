import type { UpdateCheckRequest, UpdateCheckResult } from '../types';

// A fixed "available" answer so the update screens can be worked on without a server.
export function updateCheckFixture(request: UpdateCheckRequest, now: Date): UpdateCheckResult {
  return {
    state: 'available',
    checkedAt: now.toISOString(),
    serverId: 'web-fallback-updater',
    reason: null,
    releases: [
      {
        releaseId: 'rel-gcs-web-demo',
        target: 'gcs-desktop',
        component: 'gcs-desktop',
        currentVersion: request.appVersion,
        targetVersion: '0.2.0',
        channel: request.channel,
        severity: 'normal',
        notes: 'Web fallback fixture for updater UI development.',
        rolloutReason: `${request.channel} rollout 100%`,
        compatibilityStatus: 'validated',
        compatibilityReason: 'web fallback fixture',
        artifact: {
          id: 'art-gcs-web-demo',
          fileName: 'TolvaneGCS_0.2.0_linux_arm64.AppImage',
          size: 42,
          sha256: 'a'.repeat(64),
          targetSha256: 'a'.repeat(64),
          signature: 'web-fixture-signature',
          platform: request.platform,
          arch: request.arch,
          downloadUrl: 'web://fixture/artifacts/art-gcs-web-demo',
          expiresAt: null,
          packageType: 'full',
          baseVersion: null,
          baseSha256: null,
          patchAlgorithm: 'none',
          chunks: [],
          fallbackFullArtifact: null,
          minUpdaterVersion: '0.1.0',
          installPlan: { strategy: 'restart-swap', requiresRestart: true },
          rollbackPlan: { strategy: 'manual-recovery', releaseId: null },
        },
        prechecks: ['signature', 'checksum'],
        rollbackReleaseId: null,
      },
    ],
  };
}
