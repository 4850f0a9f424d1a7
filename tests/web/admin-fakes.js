// A stand-in for the owner page's API client: records every call and answers
// from a handler; `hold()` keeps answers back until the test lets them go.
export function fakeAdminApi(handler = () => ({ success: true, status: 200 })) {
  const calls = [];
  const call = (method) => async (path, body) => {
    calls.push({ method, path, body });
    return handler({ method, path, body });
  };
  return { calls, get: call('GET'), post: call('POST'), put: call('PUT'), del: call('DELETE') };
}

// A promise settled from outside.
export function deferred() {
  let resolve;
  const promise = new Promise((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

// Lets queued promise callbacks run.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

export const ok = (body = {}, status = 200) => ({ success: true, status, ...body });
export const refused = (status, message, errors) => ({
  success: false,
  status,
  message,
  ...(errors === undefined ? {} : { errors }),
});
