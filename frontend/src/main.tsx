import { startPage } from './startup';
import './styles/fonts.css';
import './styles/app.scss';
import './styles/flags.scss';

startPage(document.getElementById('root')!).catch((reason: unknown) => {
  console.error('Tolvane GCS failed to start:', reason);
});
