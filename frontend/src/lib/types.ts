// Answer shapes of the back-end commands that the page reads.

/** How the database was opened (answer of `get_storage_status`). */
export interface StorageStatus {
  persistent: boolean;
  db_path: string;
  warning: string | null;
}
