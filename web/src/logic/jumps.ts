// The places left by following a link or an outline entry, for Back and
// Forward: a jump forgets the places Back had gone back from.

export class Jumps<T> {
  private backs: T[] = [];
  private forwards: T[] = [];

  constructor(private readonly limit = 100) {}

  /** A jump away from `from`. */
  leave(from: T): void {
    this.backs.push(from);
    if (this.backs.length > this.limit) this.backs.shift();
    this.forwards = [];
  }

  get canGoBack(): boolean {
    return this.backs.length > 0;
  }

  get canGoForward(): boolean {
    return this.forwards.length > 0;
  }

  /** Where Back goes from `from`, if anywhere; Forward comes back to `from`. */
  back(from: T): T | undefined {
    const to = this.backs.pop();
    if (to !== undefined) this.forwards.push(from);
    return to;
  }

  /** Where Forward goes from `from`, if anywhere; Back comes back to `from`. */
  forward(from: T): T | undefined {
    const to = this.forwards.pop();
    if (to !== undefined) this.backs.push(from);
    return to;
  }
}
