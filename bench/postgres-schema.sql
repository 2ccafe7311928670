-- The tables of a server repository (store/server/server_schema.cc) for the
-- psql side of scripts/bench.sh, in the schema public: the same columns,
-- keys and indexes, so that both find the object and write the history
-- the same way. bench.sh compares the two layouts before it measures.
-- The cluster is made with the C locale: names compare byte by byte, as
-- SQLite's binary collation does.
CREATE TABLE settings (
  key   text PRIMARY KEY,
  value text NOT NULL
);
CREATE TABLE classes (
  id   bigserial PRIMARY KEY,
  name text NOT NULL UNIQUE
);
CREATE TABLE objects (
  id         bigserial PRIMARY KEY,
  class_id   bigint NOT NULL REFERENCES classes(id),
  name       text NOT NULL,
  severity   integer NOT NULL DEFAULT 0,
  status_no  integer NOT NULL DEFAULT 0,
  updated_by text NOT NULL DEFAULT '',
  updated_at text NOT NULL DEFAULT '',
  UNIQUE (class_id, name)
);
CREATE TABLE status_texts (
  text   text PRIMARY KEY,
  number integer NOT NULL
);
CREATE INDEX status_texts_by_number ON status_texts(number, text);
CREATE TABLE history (
  id              bigserial PRIMARY KEY,
  object_id       bigint NOT NULL REFERENCES objects(id),
  updated_at      text NOT NULL,
  updated_by      text NOT NULL,
  severity        integer NOT NULL,
  status_no       integer NOT NULL,
  severity_before integer,
  status_before   integer
);
CREATE INDEX history_of_object ON history(object_id, id);
CREATE INDEX history_by_time ON history(updated_at, id);
CREATE TABLE removed_history (
  id              bigserial PRIMARY KEY,
  class_name      text NOT NULL,
  object_name     text NOT NULL,
  updated_at      text NOT NULL,
  updated_by      text NOT NULL,
  severity        integer NOT NULL,
  status_no       integer NOT NULL,
  severity_before integer,
  status_before   integer
);
CREATE INDEX removed_history_of_object ON removed_history(class_name, object_name, id);
CREATE INDEX removed_history_by_time ON removed_history(updated_at, id);
-- Listings in byte order, whatever the database's collation.
CREATE INDEX classes_by_name_bytes ON classes (name COLLATE "C");
CREATE INDEX objects_by_name_bytes ON objects (class_id, name COLLATE "C");
