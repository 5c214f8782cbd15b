import { useAppStore } from '../store/appStore';
import { ConnectionPage } from '../stages/ConnectionPage';
import { ModeSelectPage } from '../stages/ModeSelectPage';
import { PostFlightPage } from '../stages/PostFlightPage';
import { Workbench } from './Workbench';

export function MainStage() {
  const stage = useAppStore((s) => s.sessionStage);
  if (stage === 'live') return <Workbench />;
  if (stage === 'connection') return <ConnectionPage />;
  if (stage === 'post-flight') return <PostFlightPage />;
  return <ModeSelectPage />;
}
