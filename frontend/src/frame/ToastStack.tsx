import { ToastNotification } from '@carbon/react';
import { useAppStore } from '../store/appStore';

export const TOAST_TIMEOUT_MS = 5000;

export function ToastStack() {
  const toasts = useAppStore((s) => s.toasts);
  const dismissToast = useAppStore((s) => s.dismissToast);
  return (
    <div className="gcs-toasts">
      {toasts.map((toast) => (
        <ToastNotification
          key={toast.id}
          kind={toast.kind}
          title={toast.title}
          subtitle={toast.subtitle}
          caption={toast.caption}
          timeout={TOAST_TIMEOUT_MS}
          onCloseButtonClick={() => dismissToast(toast.id)}
        />
      ))}
    </div>
  );
}
