// The owner page's API client answers with the body and throws an ApiError
// on a refusal; the catalogue and shop screens branch on result records
// instead ({ success, status, message, errors?, ...body }), which keeps a
// refusal an ordinary value that a form can put beside its fields. This is
// the one place the first becomes the second.

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

async function asResult(call) {
  try {
    const body = await call();
    return { success: true, status: 200, ...(isRecord(body) ? body : {}) };
  } catch (error) {
    // Only the client's refusals are answers; a fault in the page is not.
    if (!error || typeof error.status !== 'number') throw error;
    const result = { success: false, status: error.status, message: error.message };
    if (error.body?.errors !== undefined) result.errors = error.body.errors;
    return result;
  }
}

export function resultClient(api) {
  return {
    get: (path) => asResult(() => api.get(path)),
    post: (path, body) => asResult(() => api.post(path, body)),
    put: (path, body) => asResult(() => api.put(path, body)),
    del: (path) => asResult(() => api.delete(path)),
    // A file as the raw body of a POST (an import).
    upload: (path, file) => asResult(() => api.upload(path, file, { type: file.type || 'text/csv' })),
  };
}
