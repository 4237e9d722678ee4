// Whether the system asks for reduced motion; a browser that cannot answer
// media queries counts as not reduced.
export function reducedMotion(): boolean {
  try {
    return (
      typeof window.matchMedia === 'function' &&
      window.matchMedia('(prefers-reduced-motion: reduce)').matches
    );
  } catch {
    return false;
  }
}
