// The failure notices are imported first so that they already listen while
// the rest of the bundle is evaluated.
import { holdLoadingText } from '../boot/bootNotices';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import '../styles.css';
import '../components/controls.css';
import '../dark.css';
import { applyStoredFontSize } from '../utils/fontSize';

applyStoredFontSize();
const root = document.getElementById('root')!;
holdLoadingText(root);
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
