import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { appStore } from '../store/appStore';
import { render, type Rendered } from '../testing/render';
import { makeSnapshot } from '../testing/snapshot';
import { LeftRecordNotice } from './LeftRecordNotice';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const notice = () => view!.container.querySelector('.gcs-left-record-notice:not(.gcs-left-record-notice--set-aside)');
const setAsideNotice = () => view!.container.querySelector('.gcs-left-record-notice--set-aside');
const apply = (leftRecordNotKept: string | null | undefined, leftRecordSetAside: string | null | undefined = null) =>
  act(() => appStore.getState().applyCorvexMonitorSnapshot(makeSnapshot({ leftRecordNotKept, leftRecordSetAside }), false));

describe('the notice that the gateway keeps no record of vehicles left in the air', () => {
  it('is shown with the gateway’s reason while the gateway says so, and goes when it no longer does', async () => {
    const why = 'state folder /srv/state: cannot make /srv/state: Not a directory (os error 20)';
    apply(why);
    view = await render(<LeftRecordNotice />);
    expect(notice()).not.toBeNull();
    expect(notice()!.textContent).toContain('shell.leftRecordNotKept.title');
    expect(notice()!.textContent).toContain('shell.leftRecordNotKept.detail');
    expect(notice()!.querySelector('.gcs-left-record-notice__why')!.textContent).toBe(why);
    expect(notice()!.querySelector('button')).toBeNull();

    apply(null);
    expect(notice()).toBeNull();
    apply('cannot write /srv/state/left-vehicles.json.tmp-7: No space left on device (os error 28)');
    expect(notice()!.textContent).toContain('No space left on device');
  });

  it.each([null, undefined, ''])('is not shown when the gateway gives %j', async (reason) => {
    apply(reason, reason);
    view = await render(<LeftRecordNotice />);
    expect(notice()).toBeNull();
    expect(setAsideNotice()).toBeNull();
  });

  it('says apart, beside it, that vehicles of the record read at the start were set aside, naming the file', async () => {
    const setAside =
      '/srv/state/left-vehicles.json: 1 entry dropped (1 that could not be read (entry 2: not UTF-8)); the file as it was is kept aside as /srv/state/left-vehicles.json.bad-1';
    apply(null, setAside);
    view = await render(<LeftRecordNotice />);
    expect(notice()).toBeNull();
    expect(setAsideNotice()!.textContent).toContain('shell.leftRecordSetAside.title');
    expect(setAsideNotice()!.querySelector('.gcs-left-record-notice__why')!.textContent).toBe(setAside);
    apply('cannot write /srv/state: No space left on device (os error 28)', setAside);
    expect(notice()!.textContent).toContain('No space left on device');
    expect(setAsideNotice()).not.toBeNull();
  });
});
