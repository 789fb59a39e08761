/** Browser storage that never throws: a failed read counts as no value, a failed write is dropped. */
export interface KeyValueStore {
  read(key: string): string | null;
  write(key: string, value: string): void;
}

export function safeStorage(storage: () => Pick<Storage, "getItem" | "setItem">): KeyValueStore {
  return {
    read(key) {
      try {
        return storage().getItem(key);
      } catch {
        return null;
      }
    },
    write(key, value) {
      try {
        storage().setItem(key, value);
      } catch {
        // A private window or a full quota only loses the remembered choice.
      }
    },
  };
}
