// An error answer of the host: it received the request and refused it, with
// its own text. Any other failure of a call (the request never arrived, or its
// answer was lost) is a plain Error.
export class HostRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'HostRefusal';
  }
}
