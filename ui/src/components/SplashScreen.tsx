import { useEffect, useRef, useState } from 'react';
import wordmark from '../assets/wordmark.svg';
import { insideAppWindow, invoke } from '../foundations/bridge';
import { LogoMark } from './LogoMark';
import { reducedMotion } from './motion';

interface Props {
  ready: boolean;
  onOut: () => void;
  onDone: () => void;
}

type Phase = 'mark' | 'name' | 'out';

export function SplashScreen({ ready, onOut, onDone }: Props) {
  const [reduced] = useState(reducedMotion);
  const [minimumDone, setMinimumDone] = useState(false);
  const [phase, setPhase] = useState<Phase>('mark');
  const callbacks = useRef({ onOut, onDone });
  callbacks.current = { onOut, onDone };

  useEffect(() => {
    // Two frames: the splash has been painted once; the native side may show the window.
    // A hidden window draws no frames, so there the first task after the
    // mount stands for them.
    const ready = () => {
      if (insideAppWindow()) invoke('app_ready').catch(() => {});
    };
    let second = 0;
    let first = 0;
    let task = 0;
    if (document.visibilityState === 'hidden') {
      task = window.setTimeout(ready, 0);
    } else {
      first = requestAnimationFrame(() => {
        second = requestAnimationFrame(ready);
      });
    }
    const minimum = window.setTimeout(() => setMinimumDone(true), reduced ? 0 : 2000);
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      window.clearTimeout(task);
      window.clearTimeout(minimum);
    };
  }, [reduced]);

  const named = minimumDone && ready;
  useEffect(() => {
    if (!named) return;
    setPhase('name');
    const out = window.setTimeout(() => {
      setPhase('out');
      callbacks.current.onOut();
    }, reduced ? 600 : 2200);
    const done = window.setTimeout(() => callbacks.current.onDone(), reduced ? 1200 : 3200);
    return () => {
      window.clearTimeout(out);
      window.clearTimeout(done);
    };
  }, [named, reduced]);

  const classes = ['splash'];
  if (phase !== 'mark') classes.push(phase);
  if (phase === 'mark' && minimumDone && !ready) classes.push('wait');
  return (
    <div className={classes.join(' ')} role="status" aria-label="Vontrel" data-phase={phase}>
      <div className="splash-logo">
        <img className="splash-name" src={wordmark} alt="" />
        <LogoMark size={115} intro />
      </div>
    </div>
  );
}
