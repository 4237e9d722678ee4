export { useSelection, selectionOps, type Selection } from './useSelection';
export { SelectionDrawer, selectionTotals } from './SelectionDrawer';
