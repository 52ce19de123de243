// Reference shape client for the sync tests: follows one shape of the test peer with the npm
// client and prints JSON lines: {"control": ...} for each control message it gets, {"rows": [...]}
// (sorted by id) each time the shape is up to date, {"error": ...} when the stream fails.
//
//   node read_shape.mjs <shape url> <bearer token>
//
// The peer's CA comes through NODE_EXTRA_CA_CERTS.
import { ShapeStream, Shape } from '@electric-sql/client';

const [url, token] = process.argv.slice(2);
const print = (record) => process.stdout.write(JSON.stringify(record) + '\n');

const stream = new ShapeStream({
  url,
  headers: { authorization: `Bearer ${token}` },
  onError: (error) => {
    print({ error: String((error && error.message) || error) });
  },
});
stream.subscribe((messages) => {
  for (const message of messages) {
    if (message.headers && typeof message.headers.control === 'string') print({ control: message.headers.control });
  }
});
const shape = new Shape(stream);
shape.subscribe(({ rows }) => {
  const sorted = [...rows].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  print({ rows: sorted });
});
