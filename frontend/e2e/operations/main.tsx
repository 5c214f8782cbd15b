// The operations workspace alone, in a live single-vehicle session over the real
// gateway, for the browser tests of the command bay and the 3D view.
import { Theme } from '@carbon/react';
import { createRoot } from 'react-dom/client';
import { createGatewayBridge } from '../../src/bridge/gatewayBridge';
import { initCatalogue } from '../../src/i18n/catalogue';
import { appStore } from '../../src/store/appStore';
import { setCurrentBridge } from '../../src/store/bridgeSlot';
import { OperationsWorkspace } from '../../src/workspaces/operations/OperationsWorkspace';
import '../../src/styles/fonts.css';
import '../../src/styles/app.scss';

async function start() {
  setCurrentBridge(createGatewayBridge());
  await initCatalogue('en-US');
  appStore.setState({ sessionStage: 'live', operationMode: 'single-uav', resolvedTheme: 'g100' });
  createRoot(document.getElementById('root')!).render(
    <Theme theme="g100" className="gcs-app gcs-harness">
      <OperationsWorkspace />
    </Theme>,
  );
}

void start();
