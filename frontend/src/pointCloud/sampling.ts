import { BYTES_PER_BUDGET_POINT } from './limits';
import type { PointCloudRenderBudget } from './types';

export function targetPointCount(budget: Pick<PointCloudRenderBudget, 'targetPoints' | 'geometryBudgetMB'>): number {
  const byGeometry = Math.floor((budget.geometryBudgetMB * 1_048_576) / BYTES_PER_BUDGET_POINT);
  const target = Math.floor(Math.min(budget.targetPoints, byGeometry));
  return Number.isFinite(target) && target > 1 ? target : 1;
}

// Picks exactly min(total, target) of the indices offered in order, spread evenly:
// index i is taken when floor((i + 1) * E / N) steps past floor(i * E / N). The
// remainder form keeps that exact without products that could leave integer range.
export class Sampler {
  readonly effective: number;
  private readonly total: number;
  private remainder = 0;
  private offered = 0;

  constructor(total: number, target: number) {
    this.total = total;
    this.effective = Math.min(total, target);
  }

  get takesAll(): boolean {
    return this.effective >= this.total;
  }

  next(): boolean {
    const index = this.offered;
    this.offered += 1;
    if (index >= this.total) return false;
    if (this.takesAll) return true;
    this.remainder += this.effective;
    if (this.remainder >= this.total) {
      this.remainder -= this.total;
      return true;
    }
    return false;
  }
}
