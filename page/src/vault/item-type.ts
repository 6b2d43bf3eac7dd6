// Shapes of item types and their fields; the catalogue fills them, the model stores custom ones.
export type FieldKind = 'text' | 'password' | 'url' | 'textarea';

export interface FieldDef {
  key: string;
  label: string;
  type: FieldKind;
  placeholder: string;
}

export interface ItemTypeDef {
  id: string;
  title: string;
  col: 1 | 2;
  icon: string;
  badgeBg: string;
  fields: FieldDef[];
  isCustom: boolean;
}
