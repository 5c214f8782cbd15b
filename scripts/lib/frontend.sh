# Shared by scripts/setup and scripts/build-page; sourced from the checkout's root.

# Installs the front end's packages, exactly as the committed lock file names
# them, unless they already are. The build needs Node 20.19 or newer.
frontend_packages() {
  if ! command -v node >/dev/null || ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
    echo "Node.js 20.19 or newer is required for frontend/ (found: $(node --version 2>/dev/null || echo none))" >&2
    return 1
  fi
  local lock_sum stamp=frontend/node_modules/.tolvane-lock-sha256
  lock_sum=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]; then
    echo "npm ci in frontend/"
    # The design system's packages would otherwise scan the checkout after the
    # install and send what they find to their vendor.
    (cd frontend && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 IBM_TELEMETRY_DISABLED=true npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >"$stamp"
  fi
}
