import { InlineNotification } from '@carbon/react';
import { Component, type ReactNode } from 'react';

interface Props {
  title: string;
  children: ReactNode;
}

// A workspace that fails to load or to draw shows its failure in its own place;
// the header, rail and console stay usable.
export class WorkspaceBoundary extends Component<Props, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  render() {
    if (this.state.error) {
      return (
        <div className="gcs-workspace gcs-workspace--failed">
          <InlineNotification kind="error" lowContrast hideCloseButton title={this.props.title} subtitle={this.state.error.message} />
        </div>
      );
    }
    return this.props.children;
  }
}
