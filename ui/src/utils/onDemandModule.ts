import { useEffect, useState } from 'react';

/** A script file fetched when first needed (or earlier, through `preload`). */
export interface OnDemandModule<T> {
  /** Starts the fetch once; later calls share it. */
  preload(): Promise<T>;
  /** The module once fetched, else null; the component renders again when it arrives. */
  useModule(): T | null;
}

export function onDemandModule<T>(load: () => Promise<T>): OnDemandModule<T> {
  let loaded: T | null = null;
  let pending: Promise<T> | null = null;
  const preload = () => (pending ??= load().then((module) => (loaded = module)));
  function useModule(): T | null {
    const [module, setModule] = useState(loaded);
    useEffect(() => {
      if (module) return undefined;
      let alive = true;
      void preload().then((value) => alive && setModule(value));
      return () => {
        alive = false;
      };
    }, [module]);
    return module;
  }
  return { preload, useModule };
}
