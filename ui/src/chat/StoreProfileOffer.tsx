import { useState } from 'react';
import { STORAGE_KEYS, useAppStore } from '../store';

function offeredBefore(): boolean {
  try {
    return localStorage.getItem(STORAGE_KEYS.storeProfileOffered) === '1';
  } catch {
    return false;
  }
}

function rememberOffered() {
  try {
    localStorage.setItem(STORAGE_KEYS.storeProfileOffered, '1');
  } catch {
    // Storage refused: the offer may come once more on the next start.
  }
}

/** Offered once, on an empty conversation of an owner without a store profile. */
export function StoreProfileOffer() {
  const profile = useAppStore((s) => s.storeProfile);
  const [closed, setClosed] = useState(offeredBefore);
  if (closed || profile !== null) return null;
  const close = () => {
    rememberOffered();
    setClosed(true);
  };
  return (
    <section className="welcome-card store-offer" aria-label="我的门店" data-testid="store-profile-offer">
      <p>
        <b>🏪 先告诉膳策你的门店情况？</b>
      </p>
      <p>菜系、城市、客单价这些填一次，之后每个回答都按你的店来给建议，不用每次重复说明。</p>
      <div className="welcome-card-row">
        <button
          type="button"
          className="primary"
          onClick={() => {
            close();
            useAppStore.getState().navigate({ page: 'settings', tab: 'store' });
          }}
        >
          填写我的门店
        </button>
        <button type="button" onClick={close}>
          以后再说
        </button>
      </div>
    </section>
  );
}
