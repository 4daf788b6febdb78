// Puts the page's store back to how it starts, so that tests do not see each other's state.
import { useAppStore } from '../store';

type AppState = ReturnType<typeof useAppStore.getState>;

const initialState = useAppStore.getState();

export function resetAppStore(overrides: Partial<AppState> = {}) {
  useAppStore.setState({ ...initialState, ...overrides }, true);
}
