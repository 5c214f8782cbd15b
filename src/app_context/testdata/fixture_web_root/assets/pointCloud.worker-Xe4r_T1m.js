self.onmessage = (event) => { self.postMessage({ points: event.data.length }); };
