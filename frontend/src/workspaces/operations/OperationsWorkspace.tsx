import { ObjectPanel } from './ObjectPanel';
import { SceneViewport } from './viewport/SceneViewport';

export function OperationsWorkspace() {
  return (
    <div className="gcs-operations">
      <SceneViewport />
      <ObjectPanel />
    </div>
  );
}
