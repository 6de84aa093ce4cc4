// The element's types as a page's script uses them.
import { PondrelWater } from 'pondrel/element';

export function useElement(water: PondrelWater): number {
  water.dropRadius = 12;
  water.strength = 2000;
  water.drop(10, 20);
  water.drop(10, 20, { radius: 16, strength: 2000 });
  water.drop(10, 20, null);
  // @ts-expect-error: a radius is a number of CSS pixels
  water.dropRadius = '12px';
  // @ts-expect-error: drop's options have no such field
  water.drop(1, 2, { size: 3 });
  // @ts-expect-error: the budgets are read-only
  PondrelWater.devicePixelBudget = 1;
  return PondrelWater.devicePixelBudget / PondrelWater.pixelBudget + water.dropRadius;
}
