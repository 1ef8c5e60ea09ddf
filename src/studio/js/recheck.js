(() => {
  const hook = window[__STOP__];
  if (hook && typeof hook.report === "function") hook.report();
  return 0;
})()
