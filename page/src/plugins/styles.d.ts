// Style sheets the bundler hands over as text (esbuild's text loader).
declare module '*.css' {
  const text: string;
  export default text;
}
