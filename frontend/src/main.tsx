import { createRoot } from 'react-dom/client';
import { startPage } from './startup';
import './styles/fonts.css';
import './styles/app.scss';
import './styles/flags.scss';

const root = createRoot(document.getElementById('root')!);
startPage(root).catch((reason: unknown) => {
  console.error('Tolvane GCS failed to start:', reason);
});
