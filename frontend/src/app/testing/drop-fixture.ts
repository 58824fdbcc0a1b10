// A dropped data transfer built from a plain tree: a name mapped to null is a file, to an
// object a folder, to "fails" a file that cannot be opened and to "unreadable-folder" a
// folder whose listing fails. Folders hand out their children in batches of two, as the
// browser's reader may.

export type Tree = { [name: string]: null | 'fails' | 'unreadable-folder' | Tree };

function entry(name: string, node: Tree[string]): FileSystemEntry {
  if (node === null || node === 'fails') {
    return {
      name,
      isFile: true,
      isDirectory: false,
      file: (ok: (f: File) => void, fail: (e: Error) => void) => (node === 'fails' ? fail(new Error('denied')) : ok(new File([], name))),
    } as unknown as FileSystemEntry;
  }
  const children = node === 'unreadable-folder' ? null : Object.entries(node).map(([n, c]) => entry(n, c));
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader: () => {
      let offset = 0;
      return {
        readEntries: (ok: (batch: FileSystemEntry[]) => void, fail: (e: Error) => void) => {
          if (!children) return fail(new Error('cannot list'));
          ok(children.slice(offset, offset + 2));
          offset += 2;
        },
      };
    },
  } as unknown as FileSystemEntry;
}

export function droppedTree(tree: Tree): DataTransfer {
  const items = Object.entries(tree).map(([name, node]) => ({ kind: 'file', webkitGetAsEntry: () => entry(name, node) }));
  return { items, files: [] } as unknown as DataTransfer;
}
